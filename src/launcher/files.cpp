#include "files.hpp"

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

bool separator(char c) { return std::strchr(platform::traits().separators, c) != nullptr && c != '\0'; }

bool not_found(platform::error e) { return platform::classify(e) == known_error::not_found; }

// The answers, a line each.
constexpr char usage[] = "usage : zok_dep [fichier]";
constexpr char version[] = "zok_dep " ZOK_VERSION;

}  // namespace

place split(std::string_view path)
{
    std::size_t end = path.size();
    while (end > 0 && !separator(path[end - 1]))
        --end;
    // "C:NAME" lies in the current directory of drive C.
    if (end == 0 && platform::traits().drive_letters && path.size() >= 2 && path[1] == ':')
        end = 2;
    return {std::string(path.substr(0, end)), std::string(path.substr(end))};
}

bool is_absolute(std::string_view path)
{
    if (!path.empty() && separator(path[0]))
        return true;
    return platform::traits().drive_letters && path.size() >= 2 && path[1] == ':';
}

platform::error each_name(const std::string& dir, void (*see)(void* context, const std::string& name),
                          void* context)
{
    platform::handle listing = platform::no_handle;
    platform::error e = platform::open_listing(dir, listing);
    if (e != platform::ok)
        return e;
    std::string name;
    for (bool end = false;;) {
        e = platform::next_name(listing, name, end);
        if (e != platform::ok || end)
            break;
        see(context, name);
    }
    const platform::error closed = platform::close_listing(listing);
    return e != platform::ok ? e : closed;
}

platform::error look_up(const std::string& dir, spelling_search& search)
{
    return each_name(
        dir, [](void* context, const std::string& name) { static_cast<spelling_search*>(context)->see(name); },
        &search);
}

input::~input()
{
    if (h != platform::no_handle)
        platform::discard(h);
}

bool open_input(const char* path, input& in, failure& why)
{
    in.name = path;
    why.file = path;
    platform::error e = platform::open_read(path, in.h);
    if (not_found(e) && platform::traits().letter_case_matters) {
        const place at = split(path);
        spelling_search search(at.base);
        // A listing that fails proves nothing: the reason stays the
        // absence of the name as given.
        if (look_up(at.dir, search) == platform::ok && search.outcome() != spelling_search::result::none) {
            if (search.outcome() == spelling_search::result::several)
                return refuse(why, step::open, known_error::several_spellings);
            in.name = at.dir + search.found();
            why.file = in.name;
            e = platform::open_read(in.name, in.h);
        }
    }
    if (e != platform::ok)
        return fail(why, step::open, e);

    e = platform::info_of(in.h, in.info);
    if (e != platform::ok)
        return fail(why, step::open, e);
    if (in.info.type == platform::file_type::directory)
        return refuse(why, step::open, known_error::is_directory);
    if (in.info.type != platform::file_type::regular)
        return refuse(why, step::open, known_error::not_regular);
    return true;
}

namespace {

bool read_input(input& in, char* into, std::size_t room, std::size_t& got, failure& why)
{
    const platform::error e = platform::read(in.h, into, room, got);
    if (e == platform::ok)
        return true;
    why.file = in.name;
    return fail(why, step::read, e);
}

}  // namespace

bool read_some(void* reader, char* into, std::size_t room, std::size_t& got)
{
    auto* r = static_cast<input_reader*>(reader);
    return read_input(r->in, into, room, got, r->why);
}

bool close_input(input& in, failure& why)
{
    const platform::handle h = in.h;
    in.h = platform::no_handle;
    const platform::error e = platform::close(h);
    if (e == platform::ok)
        return true;
    why.file = in.name;
    return fail(why, step::read, e);
}

namespace {

bool to_stream(void* context, const char* bytes, std::size_t size)
{
    platform::write_stream(*static_cast<const platform::stream*>(context), bytes, size);
    return true;
}

}  // namespace

void put_text(platform::stream to, std::string_view text)
{
    text_writer out(to_stream, &to);
    (void)(out.write(text) && out.finish());
}

namespace {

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

const char* answer_to(const char* arg, input& in, failure& why)
{
    // The last asks for the version. Compared by hand, they take the DOS
    // image the fewest bytes.
    static constexpr const char* words[] = {"--help", "-h", "/?", "--version"};
    for (int i = 0; arg != nullptr && i < 4; ++i) {
        const char* const word = words[i];
        std::size_t n = 0;
        while (arg[n] == word[n] && arg[n] != '\0')
            ++n;
        if (arg[n] != word[n])
            continue;
        // Asked only where no file has that name, in any spelling.
        if (!open_input(arg, in, why))
            return why.cause == known_error::not_found ? i == 3 ? version : usage : nullptr;
        platform::discard(in.h);
        in.h = platform::no_handle;
        break;
    }
    return nullptr;
}

void put_line(const char* line)
{
    platform::write_stream(platform::stream::out, line, std::strlen(line));
    const char* const end = platform::traits().line_end;
    platform::write_stream(platform::stream::out, end, std::strlen(end));
}

void run_main_program(const char* name)
{
    if (!not_found(platform::start_program(name)) || !platform::traits().letter_case_matters)
        return;
    spelling_search search(name);
    if (look_up({}, search) != platform::ok || search.outcome() != spelling_search::result::found ||
        search.found() == name)
        return;
    (void)platform::start_program(search.found());
}

}  // namespace zok
