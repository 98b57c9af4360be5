// The page's script, its style and Debian's Chart.js, served from this
// server (the content security policy allows scripts from nowhere else).
// The script and style are built into the program; Chart.js is read once
// at start from the libjs-chart.js package, and without it the charts'
// tables still hold every figure.
#include <fstream>
#include <sstream>

#include "static_app_js.h"
#include "static_style_css.h"
#include "platform/log.h"
#include "web.h"

namespace {

const std::string *chart_js = nullptr; // read at start; null when not installed

void send(web_response &res, std::string_view body, const char *type) {
    web_header(res, "Cache-Control", "max-age=3600");
    web_content(res, std::string(body), type);
}

} // namespace

bool web_static_start() {
    std::ifstream in(web_config.chart_js_path, std::ios::binary);
    if (!in) {
        web_log(PLATFORM_WARNING,
                "%s is missing (Debian package libjs-chart.js): the charts show as tables",
                web_config.chart_js_path.c_str());
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    chart_js = new std::string(text.str());
    return true;
}

void web_on_static(const web_request &req, web_response &res) {
    const std::string &name = req.rest;
    if (name == "app.js")
        send(res, WEB_APP_JS, "text/javascript; charset=utf-8");
    else if (name == "style.css")
        send(res, WEB_STYLE_CSS, "text/css; charset=utf-8");
    else if (name == "chart.min.js" && chart_js != nullptr)
        send(res, *chart_js, "text/javascript; charset=utf-8");
    else
        res.status = 404;
}

void web_on_favicon(const web_request &, web_response &res) {
    res.status = 204;
}
