#pragma once
// The image resources compiled into Kestrune: the toolbar bitmaps and the tool
// cursors, looked up by resource name as the commands and tools name them
// (ICommand::Bitmap, MouseCursor::Name). Names compare ignoring case, so
// "ADD" and "Add" are the same bitmap.
//
// The pictures live in ui/images/ as XPM files (written by
// ui/images/make_images.py) and are decoded on first use.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

struct ImageResource {
    std::string Name;  // the resource name, upper case
    int Width = 0;
    int Height = 0;
    // The point of a cursor that is the mouse position; (0, 0) for bitmaps.
    int HotSpotX = 0;
    int HotSpotY = 0;
    // Width * Height pixels, row by row from the top, 4 bytes each: red,
    // green, blue, alpha (0 transparent, 255 opaque).
    std::vector<uint8_t> Rgba;

    // The colour of a pixel as 0xRRGGBBAA.
    [[nodiscard]] uint32_t PixelAt(int x, int y) const;
};

// The bitmap or cursor of that name; null when there is none.
[[nodiscard]] const ImageResource* FindBitmap(std::string_view name);
[[nodiscard]] const ImageResource* FindCursor(std::string_view name);

// Every resource name, in a fixed order.
[[nodiscard]] std::vector<std::string> BitmapNames();
[[nodiscard]] std::vector<std::string> CursorNames();

}  // namespace ui
