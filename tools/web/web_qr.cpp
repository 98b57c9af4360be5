// A QR code as an SVG drawing, so that a phone takes a drinker's link from
// the manager's screen: libqrencode makes the modules, each run of dark
// modules in a row becomes one stretch of a single path (no script, no
// style attribute, nothing the page's policy would block).
#include <qrencode.h>

#include "web.h"

namespace {

constexpr int QUIET_ZONE = 4; // modules of white around the code, as readers expect

} // namespace

std::string web_qr_svg(const std::string &text) {
    QRcode *code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (code == nullptr)
        return "";
    int width = code->width;
    int size = width + 2 * QUIET_ZONE;
    std::string path;
    for (int y = 0; y < width; y++) {
        int x = 0;
        while (x < width) {
            if ((code->data[y * width + x] & 1) == 0) {
                x++;
                continue;
            }
            int run = 1;
            while (x + run < width && (code->data[y * width + x + run] & 1) != 0)
                run++;
            path += "M" + std::to_string(x + QUIET_ZONE) + " " + std::to_string(y + QUIET_ZONE) +
                    "h" + std::to_string(run) + "v1h-" + std::to_string(run) + "z";
            x += run;
        }
    }
    QRcode_free(code);
    std::string n = std::to_string(size);
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + n + " " + n +
           "\" role=\"img\" aria-label=\"" + web_t("QR code of the link") +
           "\" shape-rendering=\"crispEdges\"><rect class=\"qr-light\" width=\"" + n +
           "\" height=\"" + n + "\"/><path class=\"qr-dark\" d=\"" + path + "\"/></svg>";
}
