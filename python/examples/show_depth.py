#!/usr/bin/env python3
"""Draws a depth photo's picture, its depth map in a colour map and its segment mask side by side.

usage: show_depth.py PHOTO [OUT.png]      (default: PHOTO's name with -depth.png)
"""
import io
import pathlib
import sys

import matplotlib

matplotlib.use("Agg")  # files only, no display needed
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import parallaxor  # noqa: E402


def depth_image(photo):
    """The depth as a 2-D array: the raw depth buffer, else the stored depth map, else the
    depth map of the Google record (a phone's Dynamic Depth photo has only that one)."""
    depth = photo.depth  # a field the photo does not hold is None
    if depth.depth_buffer is not None and depth.depth_buffer.ndim == 2:
        return depth.depth_buffer
    if depth.depth_map is not None and depth.depth_map.ndim == 2:
        return depth.depth_map
    if depth.depth_map is not None:  # an encoded (PNG) depth map
        return plt.imread(io.BytesIO(bytes(depth.depth_map)), format="png")
    google = photo.google
    if google.depth_map is not None and google.depth_mime in ("image/png", "image/jpeg"):
        return plt.imread(io.BytesIO(bytes(google.depth_map)), format=google.depth_mime[6:])
    return None


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    source = pathlib.Path(argv[1])
    out = pathlib.Path(argv[2]) if len(argv) == 3 else source.with_name(source.stem + "-depth.png")
    photo = parallaxor.read(source)
    picture = plt.imread(source, format="jpeg")
    depth = depth_image(photo)
    mask = photo.segment.mask_buffer

    panels = [("photo", picture, None), ("depth (near is bright)", depth, "inferno"),
              ("segment mask", mask if mask is not None and mask.ndim == 2 else None, "gray")]
    figure, axes = plt.subplots(1, 3, figsize=(15, 4.5))
    for ax, (title, image, cmap) in zip(axes, panels):
        ax.set_title(title)
        ax.axis("off")
        if image is None:
            ax.text(0.5, 0.5, "not in this photo", ha="center", va="center")
            continue
        shown = ax.imshow(image, cmap=cmap)
        if cmap == "inferno":
            figure.colorbar(shown, ax=ax, fraction=0.035)
    figure.suptitle(source.name)
    figure.tight_layout()
    figure.savefig(out, dpi=80)
    drawn = [title.split()[0] for title, image, _ in panels if image is not None]
    print(f"wrote {out}: {', '.join(drawn)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
