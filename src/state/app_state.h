// The one process-wide state record, its fields in the documented order.
// What it holds of a subsystem it holds by pointer, declared here only by
// name, so that every subsystem can include it without compiling against
// the others.
#pragma once

#include <cstdint>

#include "platform/elvin.h"
#include "platform/kernel.h"
#include "state/money.h"
#include "state/records.h"

struct display;
struct image;
struct journal_link;  // the offline sales journal's connection (journal/journal.h)
struct reader_device; // the open tag reader and its back end (reader/reader.h)
struct st_mysql;      // the database client's connection record (MYSQL)

struct app_state_rec {
    int32_t verbosity;       // highest level the status line shows
    int32_t display_rotate;  // the panel's picture turned clockwise: 0, 90, 180, 270
    double price;            // price of one cup, recorded with each sale
    money_form currency;     // how the screen writes amounts
    char *language;          // the screen's language; null for English
    const char *port_name;   // serial device of the s6000 tag reader
    char *reader;            // which reader: s6000, pcsc, pcsc:WORD or hid:DEVICE; null: s6000
    int32_t reader_hold;     // seconds a keyboard reader's tag counts as present after its read
    char *elvin_scope;       // event-bus discovery scope, or null
    char *elvin_url;         // event-bus server URL, or null
    elvin_error_t bus_error; // the user-interface thread's error object
    elvin_client_t bus_client;
    elvin_handle_t bus_handle;
    int32_t bus_connected; // last connected-state value of a status report
    st_mysql *mysql;       // the one database connection; null until start-up makes it
    char *mysql_host;
    int32_t mysql_port; // 0 lets the client library choose
    char *mysql_user;
    char *mysql_password;
    char *mysql_database;
    HWND main_window;              // read by every poster of application messages
    int32_t running;               // non-zero while the reader thread is to go on
    CRITICAL_SECTION running_lock; // guards running
    display *disp;
    int32_t screen_width;
    int32_t screen_height;
    gfx_context *main_gfx; // everything but the status line
    status_line status;    // its first member is status_gfx
    image *background;
    image *banner;
    reader_device *tag_reader; // the open reader, whose thread posts the tags
    // The clock's and the last cup's texts, in the office's language (UTF-8).
    char date_text[48];
    int32_t date_length;
    char time_text[24];
    int32_t time_length;
    int32_t time_width;
    user_entry *present_users; // head: the most recent arrival
    user_entry *drinkers;      // in order of first announcement
    user_stats stats;          // of the head of present_users
    char last_cup[48];
    int32_t last_cup_width;
    uint32_t last_cup_timer;         // 0 when none runs
    drinker_index drinkers_index;    // the drinkers by user id and by timer
    bus_limit_state bus_limits;      // what announcements may cost
    unknown_tag_limits unknown_tags; // what telling of unknown tags may cost
    bool figures_unavailable;        // the head's figures could not be read: the greeting says so
    uint32_t figures_serial; // the latest request for the head's figures; older answers are dropped
    pending_arrival *pending_arrivals; // tags being looked up, newest first
    open_sale *open_sales;             // touches awaiting their final answer
    uint32_t sale_wait_timer; // repeats "Waiting for the database" while one waits; 0 when none
    // The drinker the screen greets, as last painted: the one a touch charges.
    bool greeting_shown;
    char greeted_uid[9];
    uint64_t greeted_tag;
    // Offline sales: with offline_sales 1 every sale goes to the journal on
    // the kiosk's disk first, and the journal's sender delivers it.
    int32_t offline_sales;      // 0 or 1, from the configuration
    int32_t offline_limit;      // sales that may wait in the journal at most
    journal_link *journal;      // the user-interface thread's link; null without the journal
    bool offline;               // as the sender last reported: the server cannot be reached
    uint32_t journal_waiting;   // sales waiting, as last counted
    bool journal_backlog;       // sales have waited for the server since it was last all delivered
    uint32_t journal_delivered; // delivered since the backlog began
    DWORD journal_error;        // the server's refusal of the oldest waiting sale, as reported
    uint32_t journal_timer;     // repeats the offline text; 0 when none runs
    // The kiosk's status on the bus (alerts/kiosk_status.cpp).
    char *kiosk_name;       // kiosk-name, or null for the host's name
    int64_t last_sale_unix; // when the last sale was confirmed; 0 for none since start
};

extern app_state_rec app_state;
