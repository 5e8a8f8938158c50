#pragma once
// Whether the web view can draw on a GPU. WebKit renders through a DRM render
// node ("/dev/dri/renderD*"); without one it composites on a software GL
// renderer, which costs far more memory and processor time than leaving
// accelerated compositing off.
#include <filesystem>

namespace velkin {

// True when `dri_dir` holds a render node this process may open for reading
// and writing.
bool has_render_node(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace velkin
