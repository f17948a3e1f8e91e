// Fuzzes the configuration parser and the save rewriter (libFuzzer, clang). Every input is run
// in the sandbox, where the support folder is a scratch folder:
//   byte 0: which known keys the save requests (bit i: key i); byte 1: their values (bit i)
//   the rest: the configuration file
// Checked on every input: parsing never crashes or reads out of bounds (sanitizers); the save
// changes only the value part of the lines that set requested keys and appends lines for the
// others, every other byte stays; parsing the result gives the requested values.
#include "config.h"
#include "host.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The system log is not what is fuzzed here.
extern "C" void gp_log(const char *, ...) {}

namespace {

const char *const folder = MWK_SUPPORT_DIR;
const char *const config = MWK_SUPPORT_DIR "/config";
const char *const logFile = MWK_SUPPORT_DIR "/morwick.log";

void check(bool condition, const char *what)
{
    if (!condition) {
        fprintf(stderr, "fuzz_config: %s\n", what);
        abort();
    }
}

std::string readFile(const char *path)
{
    std::string bytes;
    FILE *file = fopen(path, "rb");
    check(file != nullptr, "config unreadable after the save");
    char block[4096];
    size_t n;
    while ((n = fread(block, 1, sizeof block, file)) > 0)
        bytes.append(block, n);
    fclose(file);
    return bytes;
}

void writeFile(const char *path, const uint8_t *data, size_t size)
{
    FILE *file = fopen(path, "wb");
    check(file && fwrite(data, 1, size, file) == size && fclose(file) == 0, "cannot write the input");
}

std::vector<std::string> lines(const std::string &bytes)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        end = end == std::string::npos ? bytes.size() : end + 1;
        out.push_back(bytes.substr(start, end - start));
        start = end;
    }
    return out;
}

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The key that a line sets, as the rewriter sees it, or "" for no key line. A UTF-8 byte-order
// mark at the start of the file's first line is not part of its key.
std::string keyOf(const std::string &line, bool first)
{
    const std::string mark = "\xEF\xBB\xBF";
    size_t start = first && line.compare(0, mark.size(), mark) == 0 ? mark.size() : 0;
    while (start < line.size() && blank(line[start]))
        ++start;
    size_t colon = line.find(':', start), hash = line.find('#', start);
    if (colon == std::string::npos || (hash != std::string::npos && hash < colon))
        return "";
    size_t end = colon;
    while (end > start && blank(line[end - 1]))
        --end;
    return line.substr(start, end - start);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    mkdir("/mnt/onboard/.adds", 0755);
    mkdir(folder, 0755);
    // The log would grow with every input; the writer appends to whatever the name points at.
    unlink(logFile);
    check(symlink("/dev/null", logFile) == 0, "cannot divert the log");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const unsigned keys = data[0], values = data[1];
    const std::string before(reinterpret_cast<const char *>(data + 2), size - 2);
    writeFile(config, data + 2, size - 2);

    mwk_config *parsed = mwk_config_parse();
    for (const char *const *key = mwk_known_keys; *key; ++key)
        mwk_config_bool(parsed, *key, 1);
    mwk_config_free(parsed);

    std::vector<mwk_bool_setting> request;
    for (int i = 0; mwk_known_keys[i]; ++i)
        if (keys & (1u << i))
            request.push_back({mwk_known_keys[i], (values & (1u << i)) != 0});
    const int saved = mwk_global_config_set_bools(request.data(), request.size());
    check(saved == (request.empty() ? 0 : 1), "save result");
    const std::string after = readFile(config);
    if (request.empty()) {
        check(after == before, "a refused save changed the file");
        return 0;
    }

    const std::vector<std::string> old = lines(before), now = lines(after);
    check(now.size() >= old.size(), "lines lost");
    std::vector<bool> set(request.size(), false);
    for (size_t i = 0; i < old.size(); ++i) {
        const std::string key = keyOf(old[i], i == 0);
        const mwk_bool_setting *setting = nullptr;
        for (size_t r = 0; r < request.size(); ++r)
            if (key == request[r].key) {
                setting = &request[r];
                set[r] = true;
            }
        if (!setting) {
            // The last old line may have gained the line feed that separates the appended lines.
            const bool last = i + 1 == old.size() && old[i].back() != '\n';
            check(now[i] == old[i] || (last && now[i] == old[i] + "\n"), "a line that sets no requested key changed");
            continue;
        }
        const size_t colon = old[i].find(':');
        const size_t hash = old[i].find('#', colon);
        std::string expected = old[i].substr(0, colon) + (setting->value ? ":1" : ":0");
        expected += hash == std::string::npos ? std::string("\n") : " " + old[i].substr(hash);
        const bool last = i + 1 == old.size() && expected.back() != '\n';
        check(now[i] == expected || (last && now[i] == expected + "\n"), "a rewritten line is not the old one with the new value");
    }
    size_t appended = old.size();
    for (size_t r = 0; r < request.size(); ++r)
        if (!set[r]) {
            check(appended < now.size(), "a requested key is missing");
            check(now[appended++] == std::string(request[r].key) + (request[r].value ? ":1\n" : ":0\n"),
                  "an appended line is not key:value");
        }
    check(appended == now.size(), "extra lines after the appended ones");

    for (const mwk_bool_setting &setting : request)
        check(mwk_global_config_bool(setting.key, -1) == (setting.value ? 1 : 0),
              "the saved file does not parse to the requested values");
    return 0;
}
