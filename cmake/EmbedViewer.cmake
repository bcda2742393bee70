# Writes OUT, a C++ source that holds the viewer page's files (in DIR) as zero-terminated
# strings, so that `parallaxor view` writes one self-contained page without reading any file.
# Usage: cmake -DDIR=viewer -DOUT=ViewerAssets.cpp -P EmbedViewer.cmake
set(content "// Made by cmake/EmbedViewer.cmake from viewer/: edit those files instead.\n")
string(APPEND content "#include \"tools/ViewerAssets.h\"\n\nnamespace cli {\n")
foreach(pair "kViewerPage:page.html" "kViewerScript:viewer.js" "kViewerStyle:viewer.css")
  string(REPLACE ":" ";" parts "${pair}")
  list(GET parts 0 symbol)
  list(GET parts 1 name)
  file(READ "${DIR}/${name}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(REGEX REPLACE "(('\\\\x..',){16})" "\\1\n" bytes "${bytes}")
  string(APPEND content "\nextern const char ${symbol}[] = {\n${bytes}'\\0'};\n")
endforeach()
string(APPEND content "\n}  // namespace cli\n")
file(WRITE "${OUT}.tmp" "${content}")
# Unchanged sources keep their time stamp, so nothing that uses them is rebuilt.
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUT}.tmp" "${OUT}")
file(REMOVE "${OUT}.tmp")
