// The viewer page's sources (viewer/), made into strings at build time (cmake/EmbedViewer.cmake).
#pragma once

namespace cli {

extern const char kViewerPage[];    // viewer/page.html, with @CSP@, @STYLE@, @DATA@, @SCRIPT@ marks
extern const char kViewerScript[];  // viewer/viewer.js
extern const char kViewerStyle[];   // viewer/viewer.css

}  // namespace cli
