// The office's language: the texts of the kiosk's screen and of the web page
// from the message catalogues (gettext's .mo files, built from po/), in the
// language the configuration names. The status texts are never looked up:
// operators and scripts read them in English.
//
// gettext picks a catalogue by the process's LC_MESSAGES locale and the
// LANGUAGE variable. A kiosk's system often has no locale but C.UTF-8, and
// the operator's environment is not the office's choice, so language_use
// sets LC_MESSAGES to C.UTF-8, which the C library always has (under plain
// "C" gettext would ignore LANGUAGE), and LANGUAGE to the one language
// named, so that a text missing from its catalogue shows in English, never
// in a third language.
#pragma once

#include <string>

#include "platform/win_types.h"

// The language of the texts as the code writes them; it needs no catalogue.
constexpr const char *LANGUAGE_DEFAULT = "en";
// The catalogues' domain: LOCALEDIR/LANG/LC_MESSAGES/cuptally.mo.
constexpr const char *LANGUAGE_DOMAIN = "cuptally";

// A language's name as the configuration gives it: two or three lower-case
// letters, optionally '_' and a region of two upper-case ones ("pt_BR").
// Nothing else, since the name becomes part of a path.
bool language_name_ok(const char *name);

// The catalogues' directory: $CUPTALLY_LOCALEDIR (a build tree's locale/,
// for tests and the demo), else the installation's locale directory.
std::string language_directory();

// Whether the language can be used: English always, another when its
// catalogue is in the directory.
bool language_available(const char *name);

// Makes the language that of every text looked up from now on; null is
// English. 0, or ERROR_INVALID_NAME for a name of another form,
// ERROR_FILE_NOT_FOUND when its catalogue is missing, ERROR_NOT_SUPPORTED
// when the C library has no C.UTF-8. It sets LANGUAGE in the process's
// environment: make the first call before any thread starts, since adding a
// variable may move the environment under a thread reading it; later calls
// only replace its value, which a reader sees whole, old or new.
DWORD language_use(const char *name);
// The language in use: the name last given to language_use, or English.
const char *language_current();

// The text in the language in use; msgid itself where its catalogue has
// none. The result stays valid for the life of the process.
const char *language_text(const char *msgid);
// The form for n of a text with a plural: one for n == 1 in English.
const char *language_plural(const char *one, const char *many, unsigned long n);
// A text whose meaning its context settles ("May" of the months).
const char *language_in_context(const char *context, const char *msgid);

// Marks a text for the catalogues' template where it is not looked up at
// once (a table's entries, a constant); it is looked up where it is used.
constexpr const char *language_mark(const char *msgid) {
    return msgid;
}
constexpr const char *language_mark_in_context(const char *, const char *msgid) {
    return msgid;
}
