// Notifications of the event-bus library: attributes by name, and their wire
// form, a JSON object (strings as JSON strings, 32-bit integers as JSON
// integers). Anyone can publish on the bus, so decoding trusts nothing: a
// value of the wrong kind makes the read fail rather than be guessed at.
#include <cstdlib>
#include <cstring>

#include "platform/bus/elvin_internal.h"
#include "platform/fault.h"

namespace {

// Shared guard of the setters and getters: it records the argument error itself, so a caller that
// gets false can simply stop. It looks at the name as well as the notification, but an output
// pointer or a string value is left for each caller to check.
bool notification_valid(elvin_notification_t n, const char *name, elvin_error_t error) {
    if (n == nullptr || n->attributes == nullptr || name == nullptr)
        return elvin_fail(error, ELVIN_ERROR_ARGUMENT, "null argument");
    return true;
}

// Takes over the reference to value: json_object_set_new steals it even when it fails, so no path
// here releases it. Setting a name that is already present replaces the old value.
int notification_set(elvin_notification_t n, const char *name, json_t *value, elvin_error_t error) {
    // The callers pass the result of json_string or json_integer straight in, so their failure
    // arrives here as null and is reported in one place.
    if (value == nullptr)
        return elvin_fail(error, ELVIN_ERROR_ENCODE, "value cannot be encoded");
    if (json_object_set_new(n->attributes, name, value) != 0)
        return elvin_fail(error, ELVIN_ERROR_ENCODE, "attribute name cannot be encoded");
    return 1;
}

} // namespace

elvin_notification_t elvin_notification_alloc(elvin_client_t, elvin_error_t error) {
    DWORD refused = 0;
    // An injected fault takes the same path as a calloc that ran out of memory, so callers see no
    // difference between the two.
    auto *n =
        fault_fails(FAULT_ELVIN_NOTIFICATION, &refused)
            ? nullptr
            : static_cast<elvin_notification_rec *>(calloc(1, sizeof(elvin_notification_rec)));
    if (n == nullptr) {
        elvin_fail(error, ELVIN_ERROR_MEMORY, "out of memory");
        return nullptr;
    }
    n->attributes = json_object();
    if (n->attributes == nullptr) {
        free(n);
        elvin_fail(error, ELVIN_ERROR_MEMORY, "out of memory");
        return nullptr;
    }
    return n;
}

int elvin_notification_free(elvin_notification_t notification, elvin_error_t error) {
    if (notification == nullptr)
        return elvin_fail(error, ELVIN_ERROR_ARGUMENT, "null notification");
    // Strings handed out by elvin_notification_get_string live inside these attributes and must
    // not be used after this.
    json_decref(notification->attributes);
    free(notification);
    return 1;
}

int elvin_notification_add_string(elvin_notification_t notification, const char *name,
                                  const char *value, elvin_error_t error) {
    if (!notification_valid(notification, name, error) || value == nullptr)
        return elvin_fail(error, ELVIN_ERROR_ARGUMENT, "null argument");
    // json_string refuses text that is not UTF-8: it could not travel as JSON.
    return notification_set(notification, name, json_string(value), error);
}

int elvin_notification_add_int32(elvin_notification_t notification, const char *name, int32_t value,
                                 elvin_error_t error) {
    if (!notification_valid(notification, name, error))
        return 0;
    return notification_set(notification, name, json_integer(value), error);
}

// A missing attribute is no error: the call returns 1 with *found 0 and *value null. The text
// returned is borrowed from the notification, so the caller must not free or change it, and it
// lasts only until that attribute is replaced or the notification freed.
int elvin_notification_get_string(elvin_notification_t notification, const char *name,
                                  int32_t *found, char **value, elvin_error_t error) {
    if (!notification_valid(notification, name, error) || found == nullptr || value == nullptr)
        return elvin_fail(error, ELVIN_ERROR_ARGUMENT, "null argument");
    *found = 0;
    *value = nullptr;
    json_t *v = json_object_get(notification->attributes, name);
    if (v == nullptr)
        return 1;
    if (!json_is_string(v))
        return elvin_fail(error, ELVIN_ERROR_TYPE, "attribute is not a string");
    // A string with a NUL inside would read as a shorter, different text.
    const char *text = json_string_value(v);
    if (strlen(text) != json_string_length(v))
        return elvin_fail(error, ELVIN_ERROR_TYPE, "string holds a NUL character");
    *found = 1;
    *value = const_cast<char *>(text);
    return 1;
}

int elvin_notification_get_int32(elvin_notification_t notification, const char *name,
                                 int32_t *found, int32_t *value, elvin_error_t error) {
    if (!notification_valid(notification, name, error) || found == nullptr || value == nullptr)
        return elvin_fail(error, ELVIN_ERROR_ARGUMENT, "null argument");
    *found = 0;
    *value = 0;
    json_t *v = json_object_get(notification->attributes, name);
    if (v == nullptr)
        return 1;
    // A JSON real such as 5.0 is not an integer to jansson and is refused too.
    if (!json_is_integer(v))
        return elvin_fail(error, ELVIN_ERROR_TYPE, "attribute is not an integer");
    // json_int_t is wider than the result, so the range is checked before the cast: 2147483648
    // fails instead of turning into a negative number.
    json_int_t i = json_integer_value(v);
    // Beyond 32 bits it is a value of another type, not a 32-bit integer.
    if (i < INT32_MIN || i > INT32_MAX)
        return elvin_fail(error, ELVIN_ERROR_TYPE, "integer does not fit 32 bits");
    *found = 1;
    *value = static_cast<int32_t>(i);
    return 1;
}

elvin_notification_t elvin_notification_decode(const void *payload, size_t length) {
    if (payload == nullptr || length == 0 || length > ELVIN_MAX_PAYLOAD)
        return nullptr;
    json_error_t parse_error;
    // A repeated name fails the whole payload, as it would be unclear which value counts. An
    // escaped NUL inside a string value is let through here, so that it spoils only the read of
    // that attribute in elvin_notification_get_string and not the whole notification.
    json_t *root = json_loadb(static_cast<const char *>(payload), length,
                              JSON_REJECT_DUPLICATES | JSON_ALLOW_NUL, &parse_error);
    if (root == nullptr)
        return nullptr;
    if (!json_is_object(root)) {
        json_decref(root);
        return nullptr;
    }
    auto *n = static_cast<elvin_notification_rec *>(calloc(1, sizeof(elvin_notification_rec)));
    if (n == nullptr) {
        json_decref(root);
        return nullptr;
    }
    // The notification now owns root, and elvin_notification_free releases it.
    n->attributes = root;
    return n;
}

// Returns text from json_dumps that the caller must release with free, or null. The size limit is
// the one decoding applies, so a notification too large to be read back is not produced.
char *elvin_notification_encode(elvin_notification_t notification) {
    if (notification == nullptr || notification->attributes == nullptr)
        return nullptr;
    char *text = json_dumps(notification->attributes, JSON_COMPACT | JSON_PRESERVE_ORDER);
    if (text != nullptr && strlen(text) > ELVIN_MAX_PAYLOAD) {
        free(text);
        return nullptr;
    }
    return text;
}
