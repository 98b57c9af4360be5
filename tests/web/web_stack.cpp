// The whole office for the browser tests: a database of the MariaDB fixture
// with the demo accounts, a broker, the reader simulator, the real kiosk on
// them, and the web page through its own database account, with a manager
// whose password is made afresh. It prints one JSON line saying where
// everything is, then answers one JSON line for each command on standard
// input, and stops everything at "quit" or the end of its input:
//
//   sql QUERY          {"value": "first column of the first row"}
//   exec SQL           {"ok": true}
//   sim COMMAND        {"ok": true}          the simulator's command (add 1001, ...)
//   mark               {"mark": N}           the kiosk's lines so far
//   wait N REGEX       {"ok": true}          a kiosk line matching REGEX after mark N
//   touch              {"ok": true}          a finger on the kiosk's screen
//   page JSON          {"web": "http://..."} another page on the same office, the
//                      object's "config" lines added to its configuration
//                      (language, currency) and its catalogues from
//                      "locales" when given
//
// Lines that do not start with '{' (a fixture's complaint) are for people.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <jansson.h>
#include <sodium.h>

#include "fixtures/kiosk_fixture.h"
#include "fixtures/mariadb_fixture.h"
#include "fixtures/web_fixture.h"

namespace {

void answer(json_t *object) {
    char *text = json_dumps(object, JSON_COMPACT);
    printf("%s\n", text != nullptr ? text : "{}");
    fflush(stdout);
    free(text);
    json_decref(object);
}

void answer_ok(bool ok) {
    answer(json_pack("{s:b}", "ok", ok ? 1 : 0));
}

std::string rest_of(const std::string &line, size_t word_end) {
    return word_end == std::string::npos ? "" : line.substr(word_end + 1);
}

} // namespace

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    if (sodium_init() < 0)
        return 1;
    kiosk k;
    web_server w;
    unsigned char random[12];
    randombytes_buf(random, sizeof random);
    char password[2 * sizeof random + 1];
    sodium_bin2hex(password, sizeof password, random, sizeof random);
    bool ready = kiosk_prepare(&k) && web_grant(k.db) && web_add_manager(k.db, "alice", password);
    if (ready) {
        kiosk_write_config(&k, kiosk_config(&k));
        ready = kiosk_start(&k) && kiosk_wait_ready(&k);
    }
    if (ready) {
        w.db = k.db;
        w.bus_url = mosquitto_fixture_url(&k.broker, "cuptally/coffee");
        ready = web_start(&w) && web_wait_line(&w, "event bus: connected") >= 0;
    }
    if (!ready) {
        fprintf(stderr, "web_stack: the office did not start\nkiosk:\n%s\nweb:\n%s",
                kiosk_log(&k).c_str(), web_log_text(&w).c_str());
        web_release(&w);
        kiosk_release(&k);
        return 1;
    }
    answer(json_pack("{s:s, s:s, s:s, s:s, s:s}", "web", w.base.c_str(), "db", k.db.c_str(),
                     "socket", mariadb_socket().c_str(), "manager", "alice", "password", password));
    // The pages asked for later, each with its own configuration.
    std::vector<std::unique_ptr<web_server>> pages;
    std::string line;
    while (std::getline(std::cin, line)) {
        size_t space = line.find(' ');
        std::string word = line.substr(0, space);
        std::string rest = rest_of(line, space);
        if (word == "quit") {
            break;
        } else if (word == "sql") {
            answer(json_pack("{s:s}", "value", mariadb_query_value(k.db, rest).c_str()));
        } else if (word == "exec") {
            answer_ok(mariadb_exec(k.db, rest));
        } else if (word == "sim") {
            answer_ok(kiosk_sim(&k, rest));
        } else if (word == "mark") {
            answer(json_pack("{s:I}", "mark", static_cast<json_int_t>(kiosk_mark(&k))));
        } else if (word == "wait") {
            size_t end = rest.find(' ');
            size_t from = std::stoul(rest.substr(0, end));
            answer_ok(kiosk_wait_line(&k, rest_of(rest, end), from) >= 0);
        } else if (word == "touch") {
            answer_ok(kiosk_touch(&k) == 0);
        } else if (word == "page") {
            json_error_t error;
            json_t *asked = json_loads(rest.c_str(), 0, &error);
            const char *config = nullptr;
            const char *locales = nullptr;
            if (asked == nullptr ||
                json_unpack(asked, "{s?s, s?s}", "config", &config, "locales", &locales) != 0) {
                json_decref(asked);
                answer(
                    json_pack("{s:s}", "error", "page takes {\"config\": ..., \"locales\": ...}"));
                continue;
            }
            auto page = std::make_unique<web_server>();
            page->db = k.db;
            page->bus_url = w.bus_url;
            page->extra = config != nullptr ? config : "";
            page->locale_dir = locales != nullptr ? locales : "";
            json_decref(asked);
            if (!web_start(page.get()) || web_wait_line(page.get(), "event bus: connected") < 0) {
                fprintf(stderr, "web_stack: the page did not start\n%s",
                        web_log_text(page.get()).c_str());
                web_release(page.get());
                answer(json_pack("{s:s}", "error", "the page did not start"));
                continue;
            }
            answer(json_pack("{s:s}", "web", page->base.c_str()));
            pages.push_back(std::move(page));
        } else {
            answer(json_pack("{s:s}", "error", "unknown command"));
        }
    }
    int web_status = web_stop(&w);
    for (auto &page : pages) {
        int status = web_stop(page.get());
        if (status != 0) {
            fprintf(stderr, "web_stack: a page ended with %d\n%s", status,
                    web_log_text(page.get()).c_str());
            web_status = status;
        }
        web_release(page.get());
    }
    int kiosk_status = kiosk_stop(&k);
    if (web_status != 0 || kiosk_status != 0)
        fprintf(stderr, "web_stack: the page ended with %d, the kiosk with %d\nweb:\n%s",
                web_status, kiosk_status, web_log_text(&w).c_str());
    web_release(&w);
    kiosk_release(&k);
    return web_status == 0 && kiosk_status == 0 ? 0 : 1;
}
