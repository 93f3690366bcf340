/*
 * Builds the HTML pages that end-to-end tests load and reads single pixels out of recorded
 * screenshots.
 */
#include "qxtest/e2e_support.h"

namespace qxe2e {

// The top half is red and the bottom half blue, with no margins or scrolling, so the colour at a
// point tells which half it shows.
std::string colourPage()
{
    return "<!DOCTYPE html><html><head><title>colours</title><style>"
           "html,body{margin:0;padding:0;height:100%;overflow:hidden}"
           "div{position:absolute;left:0;width:100%;height:50%}"
           "</style></head><body>"
           "<div style='top:0;background:#ff0000'></div>"
           "<div style='top:50%;background:#0000ff'></div>"
           "</body></html>";
}

std::string plainPage(const std::string& title)
{
    return "<!DOCTYPE html><html><head><title>" + title + "</title></head><body><p>" + title + "</p></body></html>";
}

// Bytes are three planes of width×height, one per Rgb field in order, with rows stored from the
// bottom, so y is flipped. In a 4×2 shot, point (1,0) sits at (2-1-0)*4+1 = 5 in each plane. A
// size mismatch or a point outside the shot gives a default Rgb.
Rgb screenshotPixel(const Call& shot, int x, int y)
{
    const std::size_t plane = static_cast<std::size_t>(shot.width) * static_cast<std::size_t>(shot.height);
    if (shot.bytes.size() != 3 * plane || x < 0 || y < 0 || x >= shot.width || y >= shot.height)
        return {};
    const std::size_t at = static_cast<std::size_t>(shot.height - 1 - y) * shot.width + x;
    return {shot.bytes[at], shot.bytes[plane + at], shot.bytes[2 * plane + at]};
}

}  // namespace qxe2e
