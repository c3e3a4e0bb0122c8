#include "failure.hpp"

#include <cstddef>
#include <cstring>

#include "text_mode.hpp"

namespace zok {

bool fail(failure& why, step at, platform::error code)
{
    why.at = at;
    why.cause = platform::classify(code);
    why.code = code;
    why.failed = true;
    return false;
}

bool refuse(failure& why, step at, known_error cause)
{
    why.at = at;
    why.cause = cause;
    why.failed = true;
    return false;
}

void warn(outcome& run, const std::string& file, step at, platform::error code)
{
    run.warning.file = file;
    fail(run.warning, at, code);
}

namespace {

// The cause in words: French for the causes a user meets, the system's own
// text for the rest.
std::string reason(const failure& why)
{
    const char* const words = french(why.cause);
    if (*words != '\0')
        return words;
    return platform::system_text(why.code);
}

bool to_stream(void* context, const char* bytes, std::size_t size)
{
    platform::write_stream(*static_cast<const platform::stream*>(context), bytes, size);
    return true;
}

// Control bytes of a name (an escape sequence, a line feed) would act on
// the terminal or split the message: they are shown as C writes them.
void append_visible(std::string& to, std::string_view text)
{
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7f) {
            to += c;
            continue;
        }
        to += '\\';
        if (c == '\n') {
            to += 'n';
        } else if (c == '\r') {
            to += 'r';
        } else if (c == '\t') {
            to += 't';
        } else {
            to += static_cast<char>('0' + (u >> 6));
            to += static_cast<char>('0' + ((u >> 3) & 7));
            to += static_cast<char>('0' + (u & 7));
        }
    }
}

}  // namespace

void put_text(platform::stream to, std::string_view text)
{
    text_writer out(to_stream, &to);
    (void)(out.write(text) && out.finish());
}

void put_message(std::string_view line)
{
    std::string all = "zok_dep: ";
    append_visible(all, line);
    all.append(platform::traits().line_end);
    platform::write_stream(platform::stream::err, all.data(), all.size());
}

void report(const failure& why)
{
    std::string line = why.file;
    line.append(" : ").append(french(why.at)).append(" : ").append(reason(why));
    if (why.touched)
        line.append(" ; ").append(may_have_changed);
    put_message(line);
}

void put_line(const char* line)
{
    const char* const end = platform::traits().line_end;
    platform::write_stream(platform::stream::out, line, std::strlen(line));
    platform::write_stream(platform::stream::out, end, std::strlen(end));
}

}  // namespace zok
