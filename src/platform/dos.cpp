// The platform's primitives on DOS 3.3 and later, from INT 21h calls. Errors
// are DOS's own codes; the launcher's one program segment holds every
// buffer, so a pointer's offset is all DOS is given of it.
//
// What DOS does not have, or has otherwise:
// - no links, owners or permission bits: the attributes are the mode, and
//   hidden, system and archive are given to a new file at its creation;
// - no directory handles: a folder is its path, and the disk buffers are
//   flushed as a whole (INT 21h 0Dh) for its names;
// - a rename never replaces an existing name (it fails, access denied);
// - no start in a process's place: the program runs beside the launcher's
//   small resident part (src/dos/dos_start.S), which waits for it.
#include "platform.hpp"

#include <cstring>

#include "dos_hooks.hpp"
#include "dos_system.hpp"

// In the resident part of src/dos/dos_start.S.
extern "C" char zok_dos_program[16];
extern "C" [[noreturn]] void zok_dos_exec_and_exit();
extern "C" void zok_dos_ignore_break();
extern "C" void zok_dos_fail_critical();
// The cause the critical-error handler was last told, 0 when none is left.
extern "C" volatile std::uint16_t zok_dos_critical;

namespace zok::platform {

namespace {

using dos::offset;
using dos::registers;

// DOS's error codes that the launcher meets.
enum : error {
    invalid_function = 1,
    file_not_found = 2,
    path_not_found = 3,
    too_many_open = 4,
    access_denied = 5,
    invalid_drive = 15,
    write_protected = 19,
    not_ready = 21,
    write_fault = 29,
    read_fault = 30,
    general_failure = 31,
    sharing_violation = 32,
    no_more_files = 18,
    sector_not_found = 27,
    disk_full = 39,  // DOS 4's extended error; earlier ones only write short
    file_exists = 80,
    cannot_make_entry = 82,
    // The layer's own, past DOS's codes: a directory, which DOS opens as
    // access denied.
    is_a_directory = 0x1000,
};

constexpr std::uint16_t attribute_read_only = 0x01;
constexpr std::uint16_t attribute_hidden = 0x02;
constexpr std::uint16_t attribute_system = 0x04;
constexpr std::uint16_t attribute_directory = 0x10;
constexpr std::uint16_t attribute_archive = 0x20;
constexpr std::uint16_t attribute_device = 0x40;
// What a search finds besides plain files.
constexpr std::uint16_t search_all = attribute_hidden | attribute_system | attribute_directory;

// Open modes: not inherited by the main program.
constexpr std::uint16_t open_private = 0x80;
constexpr std::uint16_t open_reading = 0x00;
constexpr std::uint16_t open_writing = 0x01;

// The largest transfer asked of DOS at once: its count is 16 bits.
constexpr std::size_t largest_transfer = 0xfe00;

// An INT 21h call, the critical-error handler's cause of an earlier call
// forgotten first: a call that met one and reported no failure (a flush)
// leaves it behind.
void int21(registers& r)
{
    zok_dos_critical = 0;
    dos::call(r);
}

// The code of a failed call. A call that met a critical error failed with
// whatever code the kernel gives after Fail (MS-DOS 83, FreeDOS one of its
// own); the cause is what the handler kept, numbered as DOS's extended
// errors number them, from write-protected on.
error failure_of(const registers& r)
{
    const std::uint16_t critical = zok_dos_critical;
    return critical == 0 ? r.ax : write_protected + (critical & 0xff);
}

error result(const registers& r) { return r.carry ? failure_of(r) : ok; }

// Makes the call; its result, with what DOS returned in `r`.
error called(registers& r)
{
    int21(r);
    return result(r);
}

error simple(std::uint16_t ax, std::uint16_t bx = 0)
{
    registers r;
    r.ax = ax;
    r.bx = bx;
    return called(r);
}

std::uint16_t handle_of(handle h) { return static_cast<std::uint16_t>(h); }

// The disk transfer area of a search, as DOS fills it.
struct search_area {
    char reserved[21];
    std::uint8_t attributes;
    std::uint16_t time, date;
    std::uint32_t size;
    char name[13];
} __attribute__((packed));

static_assert(sizeof(search_area) == 43, "DOS's search area is 43 bytes");

// DOS takes a path of at most 128 bytes with its final zero, in the
// program's segment: a folder's path and a name are joined in one of two
// buffers (a rename takes two paths), without a string to allocate. They
// are this layer's own among the program's buffers (src/core/buffers.hpp).
constexpr std::size_t longest_path = 128;
char joined_paths[2][longest_path];

// Null when DOS could not take the path.
const char* joined(const std::string& dir, const char* name, int buffer = 0)
{
    const std::size_t n = std::strlen(name);
    if (dir.size() + n >= longest_path)
        return nullptr;
    char* const p = joined_paths[buffer];
    // The folder's path, then the name with its final zero.
    std::memcpy(p, dir.data(), dir.size());  // NOLINT(bugprone-not-null-terminated-result)
    std::memcpy(p + dir.size(), name, n + 1);
    return p;
}

// A call on the path of `name` in `f`, given in DX.
error call_on(registers& r, const folder& f, const std::string& name, int buffer = 0)
{
    const char* const path = joined(f.path, name.c_str(), buffer);
    if (path == nullptr)
        return path_not_found;
    r.dx = offset(path);
    return called(r);
}

error find_first(const char* pattern, search_area& area)
{
    registers r;
    r.ax = 0x1a00;
    r.dx = offset(&area);
    int21(r);
    r = {};
    r.ax = 0x4e00;
    r.cx = search_all;
    r.dx = offset(pattern);
    return called(r);
}

error find_next(search_area& area)
{
    registers r;
    r.ax = 0x1a00;
    r.dx = offset(&area);
    int21(r);
    return simple(0x4f00);
}

bool nothing_found(error e) { return e == file_not_found || e == no_more_files; }

// Seconds since 1980 of a directory entry's date and time, for comparison.
std::int64_t entry_seconds(std::uint16_t date, std::uint16_t time)
{
    const std::int64_t days = std::int64_t{date >> 9} * 372 + std::int64_t{(date >> 5) & 15} * 31 + (date & 31);
    return days * 86400 + std::int64_t{time >> 11} * 3600 + std::int64_t{(time >> 5) & 63} * 60 +
           std::int64_t{time & 31} * 2;
}

// DOS tells no identity of a file, and of an open one not even its name: a
// file is told by its name, its drive numbered from 1 (A:), and an open
// file, on a drive of its own that no name gives, is never taken for a
// named one, nor for none.
constexpr std::uint64_t open_file_drive = unknown_device;

std::uint64_t drive_of(const std::string& path)
{
    if (path.size() >= 2 && path[1] == ':') {
        const auto letter = static_cast<unsigned char>(path[0] & ~0x20);
        return letter - 'A' + 1u;
    }
    registers r;
    r.ax = 0x1900;
    int21(r);
    return (r.ax & 0xff) + 1u;
}

bool has_wildcard(const std::string& name)
{
    for (const char c : name) {
        if (c == '*' || c == '?')
            return true;
    }
    return false;
}

// The launcher's own handlers of Ctrl-C and of critical errors, from its
// start to the start of the main program, which gets the caller's. DOS
// puts the caller's back itself when the launcher ends without starting it.
struct vector {
    std::uint16_t segment = 0, at = 0;
};

vector get_vector(std::uint8_t number)
{
    vector v;
    asm volatile("pushw %%es\n\t"
                 "int $0x21\n\t"
                 "movw %%es, %%cx\n\t"
                 "popw %%es"
                 : "=b"(v.at), "=c"(v.segment)
                 : "a"(std::uint16_t{static_cast<std::uint16_t>(0x3500 | number)})
                 : "memory");
    return v;
}

void set_vector(std::uint8_t number, vector v)
{
    asm volatile("pushw %%ds\n\t"
                 "movw %%cx, %%ds\n\t"
                 "int $0x21\n\t"
                 "popw %%ds"
                 :
                 : "a"(std::uint16_t{static_cast<std::uint16_t>(0x2500 | number)}), "c"(v.segment), "d"(v.at)
                 : "memory");
}

std::uint16_t own_segment()
{
    std::uint16_t cs;
    asm("movw %%cs, %0" : "=r"(cs));
    return cs;
}

constexpr std::uint8_t break_vector = 0x23;
constexpr std::uint8_t critical_vector = 0x24;

struct own_handlers {
    vector on_break = get_vector(break_vector), on_critical = get_vector(critical_vector);

    own_handlers()
    {
        set_vector(break_vector, {own_segment(), offset(reinterpret_cast<const void*>(&zok_dos_ignore_break))});
        set_vector(critical_vector, {own_segment(), offset(reinterpret_cast<const void*>(&zok_dos_fail_critical))});
    }

    void give_back() const
    {
        set_vector(break_vector, on_break);
        set_vector(critical_vector, on_critical);
    }
};

own_handlers handlers;

using dos::clock_call;

// A call that changes the disk, `make` making it: the tests' build
// (dos_hooks.hpp) may fail it in its place, or end the run after it.
template <typename Make>
error change(Make make)
{
    if (const error e = dos::refused_change())
        return e;
    const error e = make();
    if (e == ok)
        dos::changed_disk();
    return e;
}

// Writes all of `bytes`; a write that DOS cuts short has met a full disk:
// that is how DOS says it.
error write_handle(std::uint16_t h, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const std::size_t n = size < largest_transfer ? size : largest_transfer;
        registers r;
        r.ax = 0x4000;
        r.bx = h;
        r.cx = static_cast<std::uint16_t>(n);
        r.dx = offset(bytes);
        int21(r);
        if (r.carry)
            return failure_of(r);
        if (r.ax != n)
            return disk_full;
        bytes += n;
        size -= n;
    }
    return ok;
}

}  // namespace

// A DOS rename never replaces an existing name, and DOS keeps names in
// capitals and finds a name in any letter case.
const system_traits& traits()
{
    static constexpr system_traits dos{"\\/", true, "\r\n", false, false};
    return dos;
}

// Nothing is mounted over a file on DOS: no code says a name is in use.
known_error classify(error e)
{
    switch (e) {
    case file_not_found:
    case path_not_found:
    case no_more_files: return known_error::not_found;
    case too_many_open: return known_error::too_many_open_files;
    case access_denied: return known_error::access_denied;
    case disk_full: return known_error::disk_full;
    case cannot_make_entry: return known_error::directory_full;
    case is_a_directory: return known_error::is_directory;
    case file_exists: return known_error::name_taken;
    // What try_lock gives: DOS has no lock.
    case invalid_function: return known_error::no_lock;
    default: return known_error::other;
    }
}

// DOS has no words of its own for its codes: these are the layer's, in
// the launcher's language.
std::string system_text(error e)
{
    switch (e) {
    case invalid_function: return "fonction invalide";
    case invalid_drive: return "lecteur invalide";
    case write_protected: return "disque protege en ecriture";
    case not_ready: return "lecteur pas pret";
    case sector_not_found: return "secteur introuvable";
    case write_fault: return "erreur d'ecriture sur le disque";
    case read_fault: return "erreur de lecture sur le disque";
    case general_failure: return "defaillance generale du disque";
    case sharing_violation: return "fichier utilise par un autre programme";
    case file_exists: return "le fichier existe deja";
    default: break;
    }
    // The code in decimal, by hand: the C++ library's conversion would cost
    // the image half a kilobyte for this one message.
    std::string text = "erreur DOS ";
    const std::size_t digits_at = text.size();
    for (unsigned long n = static_cast<unsigned long>(e); n != 0 || text.size() == digits_at; n /= 10)
        text.insert(digits_at, 1, static_cast<char>('0' + n % 10));
    return text;
}

const char* first_argument(int argc, char** argv) { return argc > 1 ? argv[1] : nullptr; }

// The date and the time are two calls: the date is read again after the
// time, and the time again if midnight came between them.
error read_clock(local_time& at)
{
    registers date;
    date.ax = 0x2a00;
    clock_call(date);
    registers time;
    time.ax = 0x2c00;
    clock_call(time);
    registers again;
    again.ax = 0x2a00;
    clock_call(again);
    if (again.dx != date.dx || again.cx != date.cx) {
        date = again;
        time = {};
        time.ax = 0x2c00;
        clock_call(time);
    }
    at = {date.cx, date.dx >> 8, date.dx & 0xff, time.cx >> 8, time.cx & 0xff, time.dx >> 8};
    return ok;
}

// The BIOS's count of its clock's ticks since midnight, 18.2 a second: a
// wait that spans midnight ends early, and none lasts that long.
std::uint64_t milliseconds()
{
    std::uint16_t ax = 0, high, low;
    asm volatile("int $0x1a" : "+a"(ax), "=c"(high), "=d"(low) : : "memory");
    return std::uint64_t{(std::uint32_t{high} << 16) | low} * 55u;
}

// The segment of the program's PSP, which DOS knows the program by.
unsigned long process_id() { return own_segment(); }

// DOS has one user, who owns every file.
std::uint32_t user_id() { return 0; }

error open_folder(folder& f)
{
    f.h = no_handle;
    return ok;
}

error close_folder(folder&) { return ok; }

error flush_folder(const folder&)
{
    return change([] { return simple(0x0d00); });
}

error look(const folder& f, const std::string& name, file_info& info)
{
    info = {};
    if (has_wildcard(name))
        return ok;
    const char* const path = joined(f.path, name.c_str());
    if (path == nullptr)
        return path_not_found;
    search_area area{};
    const error e = find_first(path, area);
    if (nothing_found(e))
        return ok;
    if (e != ok)
        return e;
    info.device = drive_of(f.path);
    info.type = (area.attributes & attribute_directory) != 0 ? file_type::directory
                : (area.attributes & attribute_device) != 0  ? file_type::other
                                                             : file_type::regular;
    info.size = area.size;
    info.changed_s = entry_seconds(area.date, area.time);
    info.mode = area.attributes;
    if (std::string(area.name) != name)
        info.spelled = area.name;
    return ok;
}

error read_link(const folder&, const std::string&, std::string&) { return invalid_function; }

error may_write(const folder& f, const std::string& name, const file_info& info)
{
    if ((info.mode & attribute_read_only) != 0)
        return access_denied;
    registers r;
    r.ax = 0x3d00 | open_private | open_writing;
    const error e = call_on(r, f, name);
    return e != ok ? e : simple(0x3e00, r.ax);
}

namespace {

// A folder with no free entry fails a create with a code about something
// else: FreeDOS says too many files are open, DOSBox that the file is not
// found (MS-DOS says access denied, as for a folder that refuses files).
// Where what the code says is not so (a file can still be opened; the
// folder, which a create needs, is there), the folder is full.
error create_failure(error e, const folder& f)
{
    registers r;
    if (e == too_many_open) {
        static const char nul[] = "NUL";
        r.ax = 0x3d00 | open_private;
        r.dx = offset(nul);
        if (called(r) != ok)
            return e;
        (void)simple(0x3e00, r.ax);
        return cannot_make_entry;
    }
    if (e != file_not_found && e != path_not_found)
        return e;
    search_area area;
    const char* const pattern = joined(f.path, "*.*");
    const error found = pattern != nullptr ? find_first(pattern, area) : e;
    return found == ok || nothing_found(found) ? cannot_make_entry : e;
}

}  // namespace

error create_new(const folder& f, const std::string& name, const file_info* like, handle& h)
{
    registers r;
    r.ax = 0x5b00;
    r.cx = like != nullptr ? static_cast<std::uint16_t>(
                                 like->mode & (attribute_hidden | attribute_system | attribute_archive))
                           : 0;
    const error e = change([&] { return call_on(r, f, name); });
    if (e != ok)
        return create_failure(e, f);
    h = r.ax;
    return ok;
}

// A file's write changes the disk once it is all written: nothing in the
// launcher's one segment is longer than what DOS writes in one call.
error write_all(handle h, const char* bytes, std::size_t size)
{
    return change([&] { return write_handle(handle_of(h), bytes, size); });
}

error open_write(const folder& f, const std::string& name, handle& h)
{
    registers r;
    r.ax = 0x3d00 | open_private | open_writing;
    const error e = call_on(r, f, name);
    if (e == ok)
        h = r.ax;
    return e;
}

// Given at creation, the attributes are all DOS has to keep.
error keep_attributes(handle, const folder&, const std::string&, const file_info&, attribute&) { return ok; }

namespace {

// Moves the file pointer; `at` is where it then is.
error move_pointer(handle h, std::uint16_t how, std::uint32_t to, std::uint32_t& at)
{
    registers r;
    r.ax = static_cast<std::uint16_t>(0x4200 | how);
    r.bx = handle_of(h);
    r.cx = static_cast<std::uint16_t>(to >> 16);
    r.dx = static_cast<std::uint16_t>(to);
    if (const error e = called(r))
        return e;
    at = std::uint32_t{r.dx} << 16 | r.ax;
    return ok;
}

constexpr std::uint16_t from_start = 0, from_here = 1, from_end = 2;

}  // namespace

error size_of(handle h, std::uint64_t& size)
{
    std::uint32_t here = 0, end = 0;
    error e = move_pointer(h, from_here, 0, here);
    if (e == ok)
        e = move_pointer(h, from_end, 0, end);
    if (e == ok)
        e = move_pointer(h, from_start, here, here);
    size = end;
    return e;
}

error flush(handle h)
{
    return change([h] { return simple(0x6800, handle_of(h)); });
}

error close(handle h)
{
    return change([h] { return simple(0x3e00, handle_of(h)); });
}

void discard(handle h) { (void)close(h); }

// DOS renames only to a name that is free: over an existing file it fails,
// access denied.
error move_over(const folder& f, const std::string& from, const std::string& to)
{
    const char* const new_path = joined(f.path, to.c_str(), 1);
    if (new_path == nullptr)
        return path_not_found;
    registers r;
    r.ax = 0x5600;
    r.di = offset(new_path);
    return change([&] { return call_on(r, f, from); });
}

error remove(const folder& f, const std::string& name)
{
    registers r;
    r.ax = 0x4100;
    return change([&] { return call_on(r, f, name); });
}

// Ctrl-C and Ctrl-Break never end the launcher (its own handler ignores
// them until the main program starts), and DOS has no other request to end
// a program: nothing guards a temporary file from them.
void end_guard() {}

error open_read(const std::string& path, handle& h)
{
    registers r;
    r.ax = 0x3d00 | open_private | open_reading;
    r.dx = offset(path.c_str());
    int21(r);
    if (!r.carry) {
        h = r.ax;
        return ok;
    }
    const error e = failure_of(r);
    if (e != access_denied)
        return e;
    r = {};
    r.ax = 0x4300;
    r.dx = offset(path.c_str());
    return called(r) == ok && (r.cx & attribute_directory) != 0 ? is_a_directory : e;
}

// DOS's own name of a path (INT 21h 60h, DOS 3 and later): drive, folders
// from the root, each name cut to 8.3 and in capitals, as the kernel takes
// them when it opens a file.
error full_name(const std::string& path, std::string& full)
{
    char name[longest_path];
    registers r;
    r.ax = 0x6000;
    r.si = offset(path.c_str());
    r.di = offset(name);
    if (const error e = called(r))
        return e;
    full = name;
    return ok;
}

// DOS runs one program at a time and gives it no lock to take turns under.
error try_lock(folder&, const std::string&, std::uint64_t, bool& taken)
{
    taken = false;
    return invalid_function;
}

// DOS sets no limit on file sizes but the file system's own.
error may_reach(std::uint64_t) { return ok; }

error info_of(handle h, file_info& info)
{
    info = {};
    registers r;
    r.ax = 0x4400;
    r.bx = handle_of(h);
    if (const error e = called(r))
        return e;
    if ((r.dx & 0x80) != 0) {
        info.type = file_type::other;
        return ok;
    }
    info.type = file_type::regular;
    info.device = open_file_drive;
    r = {};
    r.ax = 0x5700;
    r.bx = handle_of(h);
    if (const error e = called(r))
        return e;
    info.changed_s = entry_seconds(r.dx, r.cx);
    return size_of(h, info.size);
}

error seek(handle h, std::uint64_t to)
{
    if (to > 0xffffffff)
        return invalid_function;
    std::uint32_t at = 0;
    return move_pointer(h, from_start, static_cast<std::uint32_t>(to), at);
}

error read(handle h, char* into, std::size_t room, std::size_t& got)
{
    registers r;
    r.ax = 0x3f00;
    r.bx = handle_of(h);
    r.cx = static_cast<std::uint16_t>(room < largest_transfer ? room : largest_transfer);
    r.dx = offset(into);
    if (const error e = called(r))
        return e;
    got = r.ax;
    return ok;
}

namespace {

// A listing is a search of its own: DOS keeps its state in the search area.
struct listing {
    search_area area{};
    bool pending = false;  // the first name, found when the listing opened
    bool ended = false;
};

listing* listing_of(handle l) { return reinterpret_cast<listing*>(l); }  // NOLINT(performance-no-int-to-ptr)

}  // namespace

error open_listing(const std::string& dir, handle& l)
{
    auto* const list = new listing;
    const char* const pattern = joined(dir, "*.*");
    const error e = pattern != nullptr ? find_first(pattern, list->area) : path_not_found;
    if (e != ok && !nothing_found(e)) {
        delete list;
        return e;
    }
    list->pending = e == ok;
    list->ended = e != ok;
    l = reinterpret_cast<handle>(list);
    return ok;
}

error next_name(handle l, std::string& name, bool& end)
{
    listing* const list = listing_of(l);
    if (!list->pending && !list->ended) {
        const error e = find_next(list->area);
        if (e != ok && !nothing_found(e))
            return e;
        list->ended = e != ok;
    }
    list->pending = false;
    end = list->ended;
    if (!end)
        name = list->area.name;
    return ok;
}

error close_listing(handle l)
{
    delete listing_of(l);
    return ok;
}

void write_stream(stream to, const char* bytes, std::size_t size)
{
    (void)write_handle(to == stream::out ? 1 : 2, bytes, size);
}

// What can be told before the launcher gives back its memory is told by a
// return: a name too long for the resident part, a file that is not there.
// Past that point nothing of the launcher but its resident part is left to
// return to, and a start that DOS refuses ends the run with no_start_status.
error start_program(const std::string& name)
{
    if (name.size() >= sizeof zok_dos_program)
        return path_not_found;
    registers r;
    r.ax = 0x4300;
    r.dx = offset(name.c_str());
    if (const error e = called(r))
        return e;
    if ((r.cx & (attribute_directory | attribute_device)) != 0)
        return access_denied;
    for (std::size_t i = 0; i <= name.size(); ++i)
        zok_dos_program[i] = name.c_str()[i];
    handlers.give_back();
    zok_dos_exec_and_exit();
}

}  // namespace zok::platform
