/*
 * Builds JPEGs whose XMP was written by a real ExifTool run, for tests that need input from a
 * foreign writer. A ForeignValues object holds the three binary buffers; assignments() stores them
 * as files and returns the matching ExifTool arguments, and writtenByExifTool() applies these to a
 * plain JPEG. The buffers differ between the large and the small set, while the plain numbers are
 * the same for both.
 */
#include "ForeignPhotos.h"

namespace interop {

// ExifTool's "-TAG<=FILE" form reads a value from a file when it runs, so dir must outlive the
// ExifTool call. Tests elsewhere compare against these numbers, for example 12.5 for Near, so a
// change here has to be made there too.
std::vector<std::string> ForeignValues::assignments(const testsupport::TempDir& dir) const {
  testsupport::writeFile(dir.file("depth.png"), depthImage);
  testsupport::writeFile(dir.file("image.jpg"), imageData);
  testsupport::writeFile(dir.file("ldc.bin"), ldc);
  std::vector<std::string> a = {
      "-XMP-GFocus:BlurAtInfinity=0.0125", "-XMP-GFocus:FocalDistance=21.5",
      "-XMP-GFocus:FocalPointX=0.25", "-XMP-GFocus:FocalPointY=0.75",
      "-XMP-GImage:ImageMimeType=image/jpeg", "-XMP-GDepth:Format=RangeInverse",
      "-XMP-GDepth:Near=12.5", "-XMP-GDepth:Far=98.25", "-XMP-GDepth:Mime=image/png",
      "-XMP-GDepth:DepthImage<=" + dir.file("depth.png"),
      "-XMP-GImage:ImageData<=" + dir.file("image.jpg"),
      "-XMP-QavRefocus:LDC<=" + dir.file("ldc.bin"),
      // depth
      "-XMP-QavRefocus:MetaBufferWidth=240", "-XMP-QavRefocus:MetaBufferHeight=136",
      "-XMP-QavRefocus:TouchCoordXLast=-12", "-XMP-QavRefocus:TouchCoordYLast=77",
      "-XMP-QavRefocus:DepthOfFieldLast=6", "-XMP-QavRefocus:DepthBufferWidth=256",
      "-XMP-QavRefocus:DepthBufferHeight=192", "-XMP-QavRefocus:XmpDepthWidth=128",
      "-XMP-QavRefocus:XmpDepthHeight=96",
      // refocus configuration
      "-XMP-QavRefocus:JpsWidth=1920", "-XMP-QavRefocus:JpsHeight=540",
      "-XMP-QavRefocus:MaskWidth=480", "-XMP-QavRefocus:MaskHeight=270",
      "-XMP-QavRefocus:PosX=-7", "-XMP-QavRefocus:PosY=4", "-XMP-QavRefocus:ViewWidth=4000",
      "-XMP-QavRefocus:ViewHeight=3000", "-XMP-QavRefocus:Orientation=180",
      "-XMP-QavRefocus:DepthRotation=90", "-XMP-QavRefocus:MainCamPos=1",
      "-XMP-QavRefocus:TouchCoordX1st=2001", "-XMP-QavRefocus:TouchCoordY1st=1499",
      "-XMP-QavRefocus:FaceCount=2", "-XMP-QavRefocus:DOF=12", "-XMP-QavRefocus:LdcWidth=160",
      "-XMP-QavRefocus:LdcHeight=120", "-XMP-QavRefocus:IsFace=1",
      "-XMP-QavRefocus:FaceRatio=0.375", "-XMP-QavRefocus:CurDac=310",
      "-XMP-QavRefocus:MinDac=100", "-XMP-QavRefocus:MacDac=600",
      "-XMP-QavRefocus:ConvOffset=-1.5",
      "-XMP-QavRefocus:FDInfo0FaceLeft=100", "-XMP-QavRefocus:FDInfo0FaceTop=200",
      "-XMP-QavRefocus:FDInfo0FaceRight=300", "-XMP-QavRefocus:FDInfo0FaceBottom=400",
      "-XMP-QavRefocus:FDInfo0FaceRip=0", "-XMP-QavRefocus:FDInfo1FaceLeft=2500",
      "-XMP-QavRefocus:FDInfo1FaceTop=900", "-XMP-QavRefocus:FDInfo1FaceRight=2800",
      "-XMP-QavRefocus:FDInfo1FaceBottom=1250", "-XMP-QavRefocus:FDInfo1FaceRip=90",
      "-XMP-QavRefocus:FocusInfoFocusLeft=1800", "-XMP-QavRefocus:FocusInfoFocusTop=1300",
      "-XMP-QavRefocus:FocusInfoFocusRight=2201", "-XMP-QavRefocus:FocusInfoFocusBottom=1700",
      "-XMP-QavRefocus:FocusInfoFocusType=3",
      // segment
      "-XMP-QavSegment:SegmentMaskWidth=480", "-XMP-QavSegment:SegmentMaskHeight=270",
      "-XMP-QavSegment:SegmentX=31", "-XMP-QavSegment:SegmentY=-2",
      "-XMP-QavSegment:SegmentLeft=10", "-XMP-QavSegment:SegmentTop=12",
      "-XMP-QavSegment:SegmentRight=50", "-XMP-QavSegment:SegmentBottom=40"};
  return a;
}

ForeignValues largeForeignValues() {
  ForeignValues v;
  // The raster is noise of 256 * 200 = 51200 bytes, which gives PNG little to compress.
  v.depthImage = depthPng(256, 200, 11, true);
  v.imageData = testsupport::makeJpeg(640, 480, 12, 98);
  // In base64, 60000 bytes grow to 80000, more than the 65535 that a JPEG segment length can
  // express.
  v.ldc = pattern(60000, 13);
  return v;
}

ForeignValues smallForeignValues() {
  ForeignValues v;
  // A smooth gradient here, not noise, so the PNG stays small.
  v.depthImage = depthPng(64, 48, 11, false);
  v.imageData = testsupport::makeJpeg(64, 48, 12, 50);
  v.ldc = pattern(600, 13);
  return v;
}

// The photo owns its temporary directory, so path is valid only while the returned object lives.
std::unique_ptr<ForeignPhoto> writtenByExifTool(const ForeignValues& values) {
  auto photo = std::make_unique<ForeignPhoto>();
  testsupport::writeFile(photo->dir.file("base.jpg"), testsupport::makeJpeg(320, 240, 10));
  photo->path = photo->dir.file("exiftool.jpg");
  const ProcessResult r =
      exiftoolWrite(photo->dir.file("base.jpg"), photo->path, values.assignments(photo->dir));
  // Text on stderr counts as a failure even with exit code 0, so a warning can not slip by. Tests
  // check that error is empty before they use the photo.
  if (r.exitCode != 0 || !r.err.empty()) photo->error = r.out + r.err;
  // A snapshot from before any test rewrites the file at path; tests compare later contents with
  // it.
  photo->bytes = testsupport::readFile(photo->path);
  return photo;
}

}  // namespace interop
