#include "ui/Resources.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>

namespace {

#include "ui/images/add.xpm"
#include "ui/images/connect.xpm"
#include "ui/images/digitize.xpm"
#include "ui/images/edit.xpm"
#include "ui/images/editline.xpm"
#include "ui/images/flip.xpm"
#include "ui/images/grade.xpm"
#include "ui/images/merge.xpm"
#include "ui/images/move.xpm"
#include "ui/images/nodegrade.xpm"
#include "ui/images/remove.xpm"
#include "ui/images/split.xpm"

struct XpmSource {
    const char* Name;
    const char* const* Lines;
    size_t LineCount;
};

template <size_t N>
constexpr XpmSource Source(const char* name, const char* const (&lines)[N]) {
    return {name, lines, N};
}

constexpr std::array kBitmaps{
    Source("ADD", add_xpm),     Source("REMOVE", remove_xpm),       Source("MOVE", move_xpm),
    Source("GRADE", grade_xpm), Source("NODEGRADE", nodegrade_xpm), Source("FLIP", flip_xpm),
    Source("SPLIT", split_xpm), Source("MERGE", merge_xpm),         Source("CONNECT", connect_xpm),
};

constexpr std::array kCursors{
    Source("DIGITIZE", digitize_xpm),
    Source("EDIT", edit_xpm),
    Source("EDITLINE", editline_xpm),
};

std::string Upper(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("not a hexadecimal digit");
}

// "#RRGGBB" or "None" -> 0xRRGGBBAA.
uint32_t ParseColour(const std::string& text) {
    if (Upper(text) == "NONE") return 0;
    if (text.size() != 7 || text[0] != '#') throw std::invalid_argument("unsupported XPM colour " + text);
    uint32_t rgb = 0;
    for (size_t i = 1; i < 7; ++i) rgb = rgb * 16 + static_cast<uint32_t>(HexDigit(text[i]));
    return (rgb << 8) | 0xFFu;
}

// Decodes an XPM image with one character per pixel and colours in the "c" key.
ui::ImageResource Decode(const XpmSource& src) {
    ui::ImageResource image;
    image.Name = src.Name;
    std::istringstream header(src.Lines[0]);
    int colours = 0, charsPerPixel = 0;
    header >> image.Width >> image.Height >> colours >> charsPerPixel;
    if (!header || charsPerPixel != 1)
        throw std::invalid_argument(std::string("bad XPM header in ") + src.Name);
    if (!(header >> image.HotSpotX >> image.HotSpotY)) image.HotSpotX = image.HotSpotY = 0;
    if (src.LineCount != static_cast<size_t>(1 + colours + image.Height))
        throw std::invalid_argument(std::string("XPM line count does not match its header in ") + src.Name);

    std::map<char, uint32_t> palette;
    for (int i = 0; i < colours; ++i) {
        const std::string line = src.Lines[1 + i];
        std::istringstream in(line.substr(1));
        std::string key, value;
        in >> key >> value;
        if (key != "c") throw std::invalid_argument(std::string("XPM colour without 'c' key in ") + src.Name);
        palette[line[0]] = ParseColour(value);
    }

    image.Rgba.reserve(static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height) * 4);
    for (int y = 0; y < image.Height; ++y) {
        const std::string row = src.Lines[1 + colours + y];
        if (row.size() != static_cast<size_t>(image.Width))
            throw std::invalid_argument(std::string("XPM row of the wrong width in ") + src.Name);
        for (char ch : row) {
            auto it = palette.find(ch);
            if (it == palette.end())
                throw std::invalid_argument(std::string("XPM pixel without colour in ") + src.Name);
            for (int shift : {24, 16, 8, 0}) image.Rgba.push_back(static_cast<uint8_t>(it->second >> shift));
        }
    }
    return image;
}

template <size_t N>
std::vector<ui::ImageResource> DecodeAll(const std::array<XpmSource, N>& sources) {
    std::vector<ui::ImageResource> images;
    for (const XpmSource& s : sources) images.push_back(Decode(s));
    return images;
}

const ui::ImageResource* FindIn(const std::vector<ui::ImageResource>& images, std::string_view name) {
    const std::string key = Upper(name);
    for (const auto& image : images) {
        if (image.Name == key) return &image;
    }
    return nullptr;
}

const std::vector<ui::ImageResource>& Bitmaps() {
    static const std::vector<ui::ImageResource> images = DecodeAll(kBitmaps);
    return images;
}

const std::vector<ui::ImageResource>& Cursors() {
    static const std::vector<ui::ImageResource> images = DecodeAll(kCursors);
    return images;
}

template <size_t N>
std::vector<std::string> NamesOf(const std::array<XpmSource, N>& sources) {
    std::vector<std::string> names;
    for (const XpmSource& s : sources) names.emplace_back(s.Name);
    return names;
}

}  // namespace

namespace ui {

uint32_t ImageResource::PixelAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= Width || y >= Height) throw std::out_of_range("pixel outside the image");
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(Width) + static_cast<size_t>(x)) * 4;
    return (uint32_t{Rgba[i]} << 24) | (uint32_t{Rgba[i + 1]} << 16) | (uint32_t{Rgba[i + 2]} << 8) |
           uint32_t{Rgba[i + 3]};
}

const ImageResource* FindBitmap(std::string_view name) { return FindIn(Bitmaps(), name); }
const ImageResource* FindCursor(std::string_view name) { return FindIn(Cursors(), name); }

std::vector<std::string> BitmapNames() { return NamesOf(kBitmaps); }
std::vector<std::string> CursorNames() { return NamesOf(kCursors); }

}  // namespace ui
