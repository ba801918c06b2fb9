#pragma once
// The desktop's map of a project drawn without a screen, for callers that are
// not Qt programs (the command line's report). No Qt in this header.

#include <string>
#include <vector>

namespace app {

struct MapImage {
    std::vector<unsigned char> Png;
    int Width = 0, Height = 0;
};

// Opens the project in a desktop window of its own that is never shown, adds
// the data files on top (every layer of each), and draws the map as the
// window draws it, at the project's extent. Makes the Qt application on the
// offscreen platform when the process has none. std::runtime_error saying why
// when the project cannot be opened or nothing can be drawn.
[[nodiscard]] MapImage RenderProjectMap(const std::string& project, const std::vector<std::string>& addFiles,
                                        int width, int height);

}  // namespace app
