#include "config.h"
#include "host.h"
#include "modlog.h"
#include "gp_log_messages.h"
#include "savefile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

const char *const mwk_known_keys[] = {
    "mwk_enabled",
    "mwk_log",
    "hide_home_row1col2_enabled",
    "hide_home_row2col1_enabled",
    "hide_home_row2col2_enabled",
    "hide_home_row2_enabled",
    "hide_home_row3_enabled",
    "tolino_home_books_enabled",
    nullptr,
};

bool mwk_log_verbose = false;

namespace {

#define CONFIG_FILE MWK_SUPPORT_DIR "/config"
#define DEFAULT_FILE MWK_SUPPORT_DIR "/default"
// The support folder as the user sees it when the device is mounted on a computer.
#define SHOWN_DIR "KOBOeReader/.adds/morwick"

bool mwk_config_problem = false;
mwk_config *global = nullptr;
bool temporaries_swept = false;

const char *const blanks = " \t\r\n\v\f";

// Some editors start a UTF-8 file with a byte-order mark. It is not part of the first line's key;
// a save keeps its bytes, since the file is the user's.
const char byte_order_mark[] = "\xEF\xBB\xBF";

// The length of the mark if `line`, the file's first line, starts with it.
size_t mark_length(const char *line, size_t length)
{
    const size_t size = sizeof byte_order_mark - 1;
    return length >= size && !memcmp(line, byte_order_mark, size) ? size : 0;
}

bool is_blank(char c)
{
    return c != '\0' && strchr(blanks, c);
}

char *trim(char *text)
{
    text += strspn(text, blanks);
    char *end = text + strlen(text);
    while (end > text && is_blank(end[-1]))
        --end;
    *end = '\0';
    return text;
}

bool is_known_key(const char *key)
{
    for (const char *const *known = mwk_known_keys; *known; ++known)
        if (!strcmp(*known, key))
            return true;
    return false;
}

// The temporary of the default copy, "config.tmp.<pid>", created exclusively. A file of that name
// is left from an earlier boot whose process had the same id, cut off by a power cut; one of 0
// bytes is gone by now (remove_empty_temporaries), but one with content may point at clusters that
// the storage's allocation table calls free, and deleting it would free clusters of other files or
// set the storage read-only. So it is left alone (a disk check on a computer can repair it) and the
// copy is made under a fresh name beside it. `path` receives the name used.
int create_default_temporary(char *path, size_t size)
{
    snprintf(path, size, MWK_SUPPORT_DIR "/config.tmp.%ld", static_cast<long>(getpid()));
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST)
        return fd;
    MWK_LOG("warning: %s/config.tmp.%ld is left from an interrupted copy; not touching it", SHOWN_DIR,
            static_cast<long>(getpid()));
    strncat(path, ".XXXXXX", size - strlen(path) - 1);
    return mkostemp(path, O_CLOEXEC);
}

bool copy_stream(FILE *from, FILE *to)
{
    char block[4096];
    size_t n;
    while ((n = fread(block, 1, sizeof block, from)) > 0)
        if (fwrite(block, 1, n, to) != n)
            return false;
    return !ferror(from);
}

bool write_copy(FILE *out, void *from)
{
    return copy_stream(static_cast<FILE *>(from), out);
}

bool put(FILE *out, const char *text, size_t size)
{
    return fwrite(text, 1, size, out) == size;
}

bool put(FILE *out, const char *text)
{
    return put(out, text, strlen(text));
}

// Writes the configuration with the requested keys set: every line that sets one of them gets
// the new value, keeping what stands before the colon and the comment; every other byte is
// copied. Keys that no line sets are appended in request order.
bool rewrite(FILE *in, FILE *out, const mwk_bool_setting *settings, size_t count, bool *written)
{
    char *line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    bool ends_with_line_feed = true;
    bool ok = true;
    bool first = true;
    while (ok && (length = getline(&line, &capacity, in)) > 0) {
        const char *end = line + length;
        const char *start = line + (first ? mark_length(line, length) : 0);
        first = false;
        while (start < end && is_blank(*start))
            ++start;
        const char *colon = static_cast<const char *>(memchr(start, ':', end - start));
        const char *hash = static_cast<const char *>(memchr(start, '#', end - start));
        const mwk_bool_setting *setting = nullptr;
        if (colon && (!hash || colon < hash)) {
            const char *key_end = colon;
            while (key_end > start && is_blank(key_end[-1]))
                --key_end;
            size_t key_length = key_end - start;
            for (size_t i = 0; i < count && !setting; ++i)
                if (strlen(settings[i].key) == key_length && !memcmp(settings[i].key, start, key_length)) {
                    setting = &settings[i];
                    written[i] = true;
                }
        }
        if (!setting) {
            ok = put(out, line, length);
            ends_with_line_feed = end[-1] == '\n';
            continue;
        }
        ok = put(out, line, colon - line) && put(out, setting->value ? ":1" : ":0");
        if (ok && hash) {
            ok = put(out, " ") && put(out, hash, end - hash);
            ends_with_line_feed = end[-1] == '\n';
        } else if (ok) {
            ok = put(out, "\n");
            ends_with_line_feed = true;
        }
    }
    free(line);
    // Only the end of the file ends the copy: the C library's getline can also fail when it
    // cannot grow its buffer, without marking the stream as failed, and the rest of the file
    // would then be lost.
    if (!ok || !feof(in))
        return false;
    for (size_t i = 0; i < count; ++i) {
        if (written[i])
            continue;
        if (!ends_with_line_feed && !put(out, "\n"))
            return false;
        ends_with_line_feed = true;
        if (!put(out, settings[i].key) || !put(out, settings[i].value ? ":1\n" : ":0\n"))
            return false;
    }
    return true;
}

struct Rewrite {
    FILE *in;
    const mwk_bool_setting *settings;
    size_t count;
    bool *written;
};

bool write_rewrite(FILE *out, void *context)
{
    auto *request = static_cast<Rewrite *>(context);
    return rewrite(request->in, out, request->settings, request->count, request->written);
}

bool valid_request(const mwk_bool_setting *settings, size_t count)
{
    if (!settings || count == 0)
        return false;
    for (size_t i = 0; i < count; ++i) {
        if (!settings[i].key || !is_known_key(settings[i].key))
            return false;
        for (size_t j = 0; j < i; ++j)
            if (!strcmp(settings[j].key, settings[i].key))
                return false;
    }
    return true;
}

bool random_part(const char *text)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    return strlen(text) == 6 && strspn(text, letters) == 6;
}

// A temporary of the writers above: "config." and six random characters (a save), or
// "config.tmp." and a process id, perhaps followed by "." and six random characters (the copy).
bool is_temporary_name(const char *name)
{
    if (strncmp(name, "config.", 7))
        return false;
    name += 7;
    if (random_part(name))
        return true;
    if (strncmp(name, "tmp.", 4))
        return false;
    name += 4;
    size_t digits = strspn(name, "0123456789");
    name += digits;
    return digits > 0 && (!*name || (*name == '.' && random_part(name + 1)));
}

// A power cut in a write leaves its temporary behind, most often with 0 bytes. A file of 0 bytes
// has no clusters, so deleting it changes only its folder entry. One with content is left alone:
// it may name clusters that the allocation table calls free (see savefile.cpp), and deleting it
// would free clusters of other files or set the storage read-only.
void remove_empty_temporaries()
{
    DIR *folder = opendir(MWK_SUPPORT_DIR);
    if (!folder)
        return;
    int removed = 0, failed = 0, error = 0;
    // The 64-bit entry: on 32-bit ARM the plain one fails on a file system with large inode numbers.
    while (const dirent64 *entry = readdir64(folder)) {
        char path[sizeof MWK_SUPPORT_DIR + sizeof entry->d_name];
        struct stat st;
        if (!is_temporary_name(entry->d_name))
            continue;
        snprintf(path, sizeof path, "%s/%s", MWK_SUPPORT_DIR, entry->d_name);
        if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0)
            continue;
        if (unlink(path) == 0) {
            ++removed;
        } else {
            ++failed;
            error = errno;
        }
    }
    closedir(folder);
    if (removed)
        MWK_LOG("removed %d empty temporary files left by interrupted writes in %s", removed, SHOWN_DIR);
    if (failed)
        MWK_LOG("warning: could not remove %d empty temporary files in %s (%s)", failed, SHOWN_DIR,
                strerror(error));
}

// The first load is the start: what earlier starts left behind is cleared first.
mwk_config *global_config()
{
    if (!temporaries_swept) {
        temporaries_swept = true;
        remove_empty_temporaries();
    }
    if (!global)
        global = mwk_config_parse();
    return global;
}

} // namespace

void mwk_config_write_default()
{
    if (mkdir(MWK_SUPPORT_DIR, 0755) != 0 && errno != EEXIST) {
        MWK_LOG("warning: could not create %s (%s)", SHOWN_DIR, strerror(errno));
        return;
    }
    FILE *from = fopen(DEFAULT_FILE, "re");
    if (!from) {
        MWK_LOG("warning: no default config template at %s/default (%s); leaving config absent", SHOWN_DIR,
                strerror(errno));
        return;
    }
    char temporary[80];
    int fd = create_default_temporary(temporary, sizeof temporary);
    mwk_save_result result = fd >= 0 ? mwk_save_file(fd, temporary, CONFIG_FILE, 0644, write_copy, from)
                                     : mwk_save_not_opened;
    int error = errno;
    fclose(from);
    if (result == mwk_save_not_opened)
        MWK_LOG("warning: could not write default config to %s/config (%s)", SHOWN_DIR, strerror(error));
    else if (result == mwk_save_not_written)
        MWK_LOG("warning: could not flush default config to %s/config (%s)", SHOWN_DIR, strerror(error));
    else if (result == mwk_save_not_renamed)
        MWK_LOG("warning: could not install default config at %s/config (%s)", SHOWN_DIR, strerror(error));
    else
        MWK_LOG("wrote default config to %s/config from template", SHOWN_DIR);
}

// A folder opens for reading as a file does and then reads as nothing: it is refused as one that
// cannot be opened.
static FILE *open_config()
{
    FILE *file = fopen(CONFIG_FILE, "re");
    struct stat st;
    if (file && fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode)) {
        fclose(file);
        errno = EISDIR;
        return nullptr;
    }
    return file;
}

static bool is_empty(FILE *file)
{
    struct stat st;
    return fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

mwk_config *mwk_config_parse()
{
    auto *config = static_cast<mwk_config *>(calloc(1, sizeof(mwk_config)));
    if (!config)
        return nullptr;
    FILE *file = open_config();
    if (file && is_empty(file)) {
        // What a power cut in the template's copy leaves (see savefile.cpp). Read as no settings, it
        // would lose the template's settings and comments at the next save.
        fclose(file);
        MWK_LOG(MWK_MSG_CONFIG_EMPTY, SHOWN_DIR);
        mwk_config_write_default();
        file = open_config();
    } else if (!file && errno == ENOENT) {
        MWK_LOG(MWK_MSG_CONFIG_MISSING, SHOWN_DIR);
        mwk_config_write_default();
        file = open_config();
    }
    if (!file) {
        // Nothing read is every key at its default: mwk_enabled on, no hide key.
        MWK_LOG(MWK_MSG_CONFIG_UNREADABLE, SHOWN_DIR, strerror(errno));
        return config;
    }

    char *line = nullptr;
    size_t capacity = 0;
    int number = 0;
    ssize_t length;
    while ((length = getline(&line, &capacity, file)) >= 0) {
        ++number;
        char *text = line + (number == 1 ? mark_length(line, length) : 0);
        text[strcspn(text, "#")] = '\0';
        text = trim(text);
        if (!*text)
            continue;
        char *colon = strchr(text, ':');
        if (colon)
            *colon = '\0';
        char *key = trim(text);
        if (!*key) {
            mwk_config_problem = true;
            MWK_LOG(MWK_MSG_CONFIG_NO_KEY, SHOWN_DIR, number);
            continue;
        }
        if (!colon) {
            mwk_config_problem = true;
            MWK_LOG(MWK_MSG_CONFIG_NO_COLON, SHOWN_DIR, number, key);
            continue;
        }
        if (!is_known_key(key)) {
            mwk_config_problem = true;
            MWK_LOG(MWK_MSG_CONFIG_UNKNOWN_KEY, SHOWN_DIR, number, key);
        }
        auto *entry = static_cast<mwk_config_entry *>(calloc(1, sizeof(mwk_config_entry)));
        char *key_copy = strdup(key);
        char *value_copy = strdup(trim(colon + 1));
        if (!entry || !key_copy || !value_copy) {
            MWK_LOG("warning: out of memory while parsing config, skipping '%s'", key);
            free(entry);
            free(key_copy);
            free(value_copy);
            continue;
        }
        entry->key = key_copy;
        entry->value = value_copy;
        if (config->tail)
            config->tail->next = entry;
        else
            config->head = entry;
        config->tail = entry;
    }
    free(line);
    fclose(file);

    mwk_log_verbose = mwk_config_bool(config, "mwk_log", 0);
    if (mwk_log_verbose || mwk_config_problem)
        for (const mwk_config_entry *entry = config->head; entry; entry = entry->next)
            MWK_LOG("config: %s = %s", entry->key, entry->value);
    return config;
}

const char *mwk_config_get(const mwk_config *config, const char *key)
{
    if (!config || !key)
        return nullptr;
    for (const mwk_config_entry *entry = config->head; entry; entry = entry->next)
        if (!strcmp(entry->key, key))
            return entry->value;
    return nullptr;
}

int mwk_config_bool(const mwk_config *config, const char *key, int default_value)
{
    const char *value = mwk_config_get(config, key);
    if (!value || !*value)
        return default_value;
    if (!strcmp(value, "1") || !strcasecmp(value, "true") || !strcasecmp(value, "yes") || !strcasecmp(value, "on"))
        return 1;
    if (!strcmp(value, "0") || !strcasecmp(value, "false") || !strcasecmp(value, "no") || !strcasecmp(value, "off"))
        return 0;
    mwk_config_problem = true;
    MWK_LOG(MWK_MSG_CONFIG_BAD_BOOLEAN, key, value, default_value);
    return default_value;
}

void mwk_config_free(mwk_config *config)
{
    if (!config)
        return;
    for (mwk_config_entry *entry = config->head; entry;) {
        mwk_config_entry *next = entry->next;
        free(entry->key);
        free(entry->value);
        free(entry);
        entry = next;
    }
    free(config);
}

int mwk_config_problem_seen()
{
    return mwk_config_problem;
}

const char *mwk_global_config_get(const char *key)
{
    return mwk_config_get(global_config(), key);
}

int mwk_global_config_bool(const char *key, int default_value)
{
    mwk_config *config = global_config();
    return config ? mwk_config_bool(config, key, default_value) : default_value;
}

int mwk_global_config_set_bools(const mwk_bool_setting *settings, size_t count)
{
    if (!valid_request(settings, count))
        return 0;
    // Loading may create the file from the template, which gives the save a file to rewrite.
    global_config();

    int in_fd = open(CONFIG_FILE, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (in_fd < 0)
        return 0;
    FILE *in = nullptr;
    if (fstat(in_fd, &st) != 0 || !S_ISREG(st.st_mode) || !(in = fdopen(in_fd, "r"))) {
        close(in_fd);
        return 0;
    }
    Rewrite rewrite = {in, settings, count, static_cast<bool *>(calloc(count, sizeof(bool)))};
    char temporary[] = MWK_SUPPORT_DIR "/config.XXXXXX";
    int out_fd = rewrite.written ? mkostemp(temporary, O_CLOEXEC) : -1;
    if (out_fd < 0) {
        free(rewrite.written);
        fclose(in);
        return 0;
    }
    // The old file stays open until the new one is stored: vfat frees a replaced file's clusters
    // when its last user lets go, and freed before the rename is on storage, they could be given
    // to the next temporary while the stored folder still names them as "config".
    mwk_save_result result =
        mwk_save_file(out_fd, temporary, CONFIG_FILE, (st.st_mode & 0777) | 0444, write_rewrite, &rewrite);
    int error = errno;
    free(rewrite.written);
    fclose(in);
    if (result == mwk_save_not_opened)
        return 0;
    // The temporary is gone before the message, so that the line still fits on a full storage.
    if (result != mwk_saved) {
        MWK_LOG("could not save %s/config (%s)", SHOWN_DIR, strerror(error));
        return 0;
    }

    mwk_config_free(global);
    global = mwk_config_parse();
    return 1;
}

int mwk_global_config_set_bool(const char *key, bool value)
{
    const mwk_bool_setting setting = {key, value};
    return mwk_global_config_set_bools(&setting, 1);
}

int mwk_global_config_save_setting(const char *key, bool value)
{
    const char *otherColumn = nullptr;
    if (strcmp(key, "hide_home_row2col1_enabled") == 0)
        otherColumn = "hide_home_row2col2_enabled";
    else if (strcmp(key, "hide_home_row2col2_enabled") == 0)
        otherColumn = "hide_home_row2col1_enabled";
    // The older key that hid the whole middle row gives way to the two column keys, the other
    // column staying hidden: one write, so that no file ever holds half of the change.
    mwk_bool_setting settings[3] = {{key, value}, {}, {}};
    size_t count = 1;
    if (otherColumn && mwk_global_config_bool("hide_home_row2_enabled", 0)) {
        settings[1] = {otherColumn, true};
        settings[2] = {"hide_home_row2_enabled", false};
        count = 3;
    }
    return mwk_global_config_set_bools(settings, count);
}
