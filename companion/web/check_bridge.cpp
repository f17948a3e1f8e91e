// The page's way into the firmware check (companion/fwcheck's core, compiled to WebAssembly with it):
// the input's bytes come from the user's File in pieces (File.slice), which is asynchronous in the
// browser; ASYNCIFY lets the core's plain calls wait for them. Deflated data goes through the
// core's own decoder (inflate.h), as on the command line: the page's answer is the command line's
// whatever the browser's own decompression would do with gzip members or the bytes after them.
// Nothing of the file is held here beyond the piece asked for and what the core itself keeps.
#include "check.h"
#include "inflate.h"

#include <emscripten.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The page keeps the File in Module.morwickFile; these read it.
EM_JS(double, web_file_size, (), { return Module.morwickFile.size; });

EM_ASYNC_JS(int, web_file_read, (double offset, void *buf, size_t n), {
    const file = Module.morwickFile;
    if (offset + n > file.size)
        return 0;
    try {
        const bytes = new Uint8Array(await file.slice(offset, offset + n).arrayBuffer());
        if (bytes.length != n)
            return 0;
        HEAPU8.set(bytes, buf);
        return 1;
    } catch (e) {
        return 0;
    }
});

class FileSource : public fwcheck::Source
{
public:
    uint64_t size() override { return uint64_t(web_file_size()); }
    bool read(uint64_t offset, void *buf, size_t n) override
    {
        return n == 0 || web_file_read(double(offset), buf, n);
    }
};

void json_string(std::string &out, const std::string &text)
{
    out += '"';
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += char(c);
        }
    }
    out += '"';
}

const char *verdict_name(fwcheck::Verdict verdict)
{
    switch (verdict) {
    case fwcheck::Verdict::fully: return "fully";
    case fwcheck::Verdict::partly: return "partly";
    case fwcheck::Verdict::not_at_all: return "not_at_all";
    case fwcheck::Verdict::no_answer: return "no_answer";
    }
    return "no_answer";
}

const char *kind_name(fwcheck::Kind kind)
{
    switch (kind) {
    case fwcheck::Kind::host_library: return "host_library";
    case fwcheck::Kind::other_library: return "other_library";
    case fwcheck::Kind::program: return "program";
    case fwcheck::Kind::other_machine: return "other_machine";
    case fwcheck::Kind::not_recognised: return "not_recognised";
    case fwcheck::Kind::no_library: return "no_library";
    case fwcheck::Kind::encrypted: return "encrypted";
    case fwcheck::Kind::unsupported_compression: return "unsupported_compression";
    case fwcheck::Kind::link: return "link";
    case fwcheck::Kind::too_big: return "too_big";
    case fwcheck::Kind::unpacks_too_big: return "unpacks_too_big";
    case fwcheck::Kind::damaged: return "damaged";
    case fwcheck::Kind::unreadable: return "unreadable";
    }
    return "unreadable";
}

const char *state_name(fwcheck::State state)
{
    return state == fwcheck::State::on ? "on" : state == fwcheck::State::less ? "less" : "off";
}

// A sentence for the page, which says it in the owner's language from its table of words:
// {"say": name, "blanks": {blank: text, or [sentence, ...]}}.
void json_sentence(std::string &out, const fwcheck::Sentence &sentence);
void json_sentences(std::string &out, const std::vector<fwcheck::Sentence> &sentences)
{
    out += '[';
    for (size_t i = 0; i < sentences.size(); i++) {
        if (i)
            out += ',';
        json_sentence(out, sentences[i]);
    }
    out += ']';
}
void json_sentence(std::string &out, const fwcheck::Sentence &sentence)
{
    out += "{\"say\":";
    json_string(out, fwcheck::say_name(sentence.say));
    out += ",\"blanks\":{";
    for (size_t i = 0; i < sentence.blanks.size(); i++) {
        const fwcheck::Blank &blank = sentence.blanks[i];
        if (i)
            out += ',';
        json_string(out, blank.name);
        out += ':';
        if (blank.sentences.empty())
            json_string(out, blank.text);
        else
            json_sentences(out, blank.sentences);
    }
    out += "}}";
}

const char *role_name(fwcheck::Line::Role role)
{
    switch (role) {
    case fwcheck::Line::Role::input: return "input";
    case fwcheck::Line::Role::answer: return "answer";
    case fwcheck::Line::Role::item: return "item";
    case fwcheck::Line::Role::text: return "text";
    case fwcheck::Line::Role::gap: return "gap";
    }
    return "text";
}

// The result for the page: the record's fields as JSON, the owners' part as sentences to say, and
// the technical lines as the command line prints them.
std::string to_json(const fwcheck::Result &r)
{
    std::string out = "{\"kind\":\"";
    out += kind_name(r.kind);
    out += "\",\"verdict\":\"";
    out += verdict_name(r.verdict);
    out += "\",\"status\":" + std::to_string(fwcheck::exit_status(r));
    out += ",\"where\":";
    json_string(out, r.where);
    out += ",\"features\":[";
    for (size_t i = 0; i < r.features.size(); i++) {
        const fwcheck::Feature &f = r.features[i];
        out += i ? ",{\"word\":" : "{\"word\":";
        json_string(out, f.word);
        out += ",\"title\":";
        json_string(out, fwcheck::say_name(f.title));
        out += ",\"state\":\"";
        out += state_name(f.state);
        out += "\",\"sees\":";
        json_string(out, fwcheck::say_name(f.sees));
        out += ",\"reasons\":[";
        for (size_t j = 0; j < f.reasons.size(); j++) {
            if (j)
                out += ',';
            json_string(out, f.reasons[j]);
        }
        out += "]}";
    }
    out += "],\"startLines\":[";
    for (size_t i = 0; i < r.start_lines.size(); i++) {
        if (i)
            out += ',';
        json_string(out, r.start_lines[i]);
    }
    out += "],\"owners\":[";
    const std::vector<fwcheck::Line> lines = fwcheck::owners(r);
    for (size_t i = 0; i < lines.size(); i++) {
        out += i ? ",{\"role\":\"" : "{\"role\":\"";
        out += role_name(lines[i].role);
        out += "\",\"feature\":" + std::to_string(lines[i].feature) + ",\"says\":";
        json_sentences(out, lines[i].says);
        out += '}';
    }
    out += "],\"technical\":";
    json_string(out, fwcheck::technical(r));
    out += "}";
    return out;
}

} // namespace

extern "C" {

// Checks the File in Module.morwickFile, named `name`; the result as JSON, freed by the caller.
EMSCRIPTEN_KEEPALIVE char *mwk_web_check(const char *name)
{
    FileSource source;
    // On the heap: each holds its 32 KiB window, more than a small WebAssembly stack may have.
    const auto zipLayer = std::make_unique<fwcheck::CoreInflater>(), gzipLayer = std::make_unique<fwcheck::CoreInflater>();
    const fwcheck::Result result = fwcheck::check(source, *zipLayer, *gzipLayer, name);
    return strdup(to_json(result).c_str());
}

} // extern "C"
