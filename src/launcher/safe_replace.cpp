#include "safe_replace.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

#include "dft_file.hpp"
#include "letter_case.hpp"
#include "text_mode.hpp"

namespace zok {

namespace {

using platform::file_type;

// Where a move cannot replace a file (DOS), the replacement's files have
// fixed names, 8.3 ones, so that the next run finds what a stopped one left:
// the new text first, then the old file moved aside. The names are ones no
// person or program gives a file by habit, as ZOK_DEP.OLD would be after
// REN ZOK_DEP.EXE ZOK_DEP.OLD; and as a name alone proves little, the next
// run, before it reads anything, acts only where the content shows the
// copies for the launcher's own ("the rest": what follows line 1, as the
// launcher writes it from the file):
//   target                      nothing to do           the target
//   target, NEW, NEW holding    NEW removed             the old file
//     no whole line 1, or a
//     beginning of the rest
//   OLD, NEW                    NEW to the target,      the new file
//                               then as the next row
//   target, OLD, OLD's rest     OLD removed             the new file
//     written as the target's
//   OLD alone                   OLD to the target       the old file
//   NEW alone, holding no       NEW removed             none, as before
//     whole line 1
// Any other state (target, OLD and NEW; a copy whose content does not
// match; NEW alone with a line in it) is no stop of a replacement: it is
// left as it is, named, and the run refused. NEW is whole when OLD
// appears: it was flushed and closed before. OLD is alone only when
// putting it back after a failed move failed too.
constexpr const char* new_copy = "ZOK$NEW.DFT";
constexpr const char* old_copy = "ZOK$OLD.DFT";

// Names tried for a temporary file before the launcher gives up: as many as
// the counter's three digits write, far more than killed runs of one
// process id leave behind.
constexpr unsigned temporary_names = 1000;

bool create_temporary(const platform::folder& f, const platform::file_info* like, std::string& tmp,
                      platform::handle& h, failure& why)
{
    if (!platform::moves_over()) {
        tmp = new_copy;
        const platform::error e = platform::create_new(f, tmp, like, h);
        return e == platform::ok || fail(why, step::create_temporary, e);
    }
    // A short name of its own, so that it fits wherever the target's does;
    // the process id keeps launchers started together apart, the counter
    // steps over what a killed run left behind.
    // Room for any process id, a dash, the counter and ".tmp".
    char name[4 + 20 + 1 + 3 + 4] = ".zok";
    char* const counter = std::to_chars(name + 4, name + 24, platform::process_id()).ptr + 1;
    counter[-1] = '-';
    platform::error e = platform::ok;
    for (unsigned n = 0; n < temporary_names; ++n) {
        static constexpr char extension[] = {'.', 't', 'm', 'p'};
        char* const suffix = std::to_chars(counter, counter + 3, n).ptr;
        std::memcpy(suffix, extension, sizeof extension);
        tmp.assign(name, static_cast<std::size_t>(suffix + sizeof extension - name));
        e = platform::create_new(f, tmp, like, h);
        if (!platform::already_exists(e))
            break;
    }
    // Named by the file the user knows: the temporary one never existed.
    return e == platform::ok || fail(why, step::create_temporary, e);
}

struct file_writer {
    platform::handle h;
    platform::error e = platform::ok;
};

bool put_file(void* writer, const char* bytes, std::size_t size)
{
    auto* w = static_cast<file_writer*>(writer);
    w->e = platform::write_all(w->h, bytes, size);
    return w->e == platform::ok;
}

// Writes what follows the new text.
copy_end copy_rest(old_rest& rest, text_writer& out, failure& why)
{
    input_reader reader{rest.in, why};
    if (rest.held && text_as_written(rest.bytes, rest.size)) {
        if (!out.write_as_is(rest.bytes, rest.size))
            return copy_end::write_failed;
    } else if (rest.held) {
        bool ended = false;
        const std::size_t n = text_decode(rest.bytes, rest.size, &ended);
        if (!out.write({rest.bytes, n}))
            return copy_end::write_failed;
        if (ended)
            return copy_end::done;
    } else {
        const platform::error e = platform::seek(rest.in.h, rest.at);
        if (e != platform::ok) {
            why.file = rest.in.name;
            fail(why, step::read, e);
            return copy_end::read_failed;
        }
    }
    return copy_text(read_some, &reader, out);
}

// Writes the text and the rest of the input, closes the input, and checks
// that the file holds all that was written.
bool fill(platform::handle h, std::string_view text, old_rest& rest, failure& why)
{
    file_writer w{h};
    text_writer out(put_file, &w);
    copy_end end = out.write(text) ? copy_end::done : copy_end::write_failed;
    if (end == copy_end::done && rest.any)
        end = copy_rest(rest, out, why);
    if (end == copy_end::done && !out.finish())
        end = copy_end::write_failed;
    if (end == copy_end::write_failed)
        return fail(why, step::write, w.e);
    if (end == copy_end::read_failed || !close_input(rest.in, why))
        return false;
    // A write the system claimed but did not make shows in the size.
    std::uint64_t size = 0;
    const platform::error e = platform::size_of(h, size);
    if (e != platform::ok)
        return fail(why, step::write, e);
    return size == out.sent() || refuse(why, step::write, known_error::io_error);
}

// The owner and the mode come after the data: a write takes set-user-ID
// off a file that is not root's.
bool keep_attributes(platform::handle h, const platform::folder& f, const target& t, failure& why)
{
    platform::attribute failed = platform::attribute::mode;
    const platform::error e = platform::keep_attributes(h, f, t.at.base, t.old, failed);
    if (e == platform::ok)
        return true;
    switch (failed) {
    case platform::attribute::owner: return fail(why, step::change_owner, e);
    case platform::attribute::group: return fail(why, step::change_group, e);
    case platform::attribute::extended: return fail(why, step::copy_extended_attributes, e);
    case platform::attribute::mode: break;
    }
    return fail(why, step::change_mode, e);
}

// Flushes the file to disk and closes it, closing it in any case.
bool flush_and_close(platform::handle h, failure& why)
{
    platform::error e = platform::flush(h);
    if (e != platform::ok) {
        platform::discard(h);
        return fail(why, step::flush, e);
    }
    e = platform::close(h);
    return e == platform::ok || fail(why, step::close, e);
}

void remove_temporary(const platform::folder& f, const std::string& tmp, failure& warning)
{
    const platform::error e = platform::remove(f, tmp);
    if (e != platform::ok) {
        warning.file = f.path + tmp;
        fail(warning, step::remove_temporary, e);
    }
}

// A file read piece by piece, for comparing two files. A whole number of
// sectors and the usual block of a file system, so that reads from the
// start of a file stay on the disk's own boundaries; two such buffers
// still leave room in DOS's one segment.
constexpr std::size_t piece_size = 4096;
struct piece_reader {
    explicit piece_reader(char* buffer) : bytes(buffer), at(buffer) {}
    piece_reader(const piece_reader&) = delete;
    piece_reader& operator=(const piece_reader&) = delete;

    platform::handle h = platform::no_handle;
    char* bytes;
    const char* at;
    std::size_t left = 0;
    platform::error e = platform::ok;

    // Makes bytes available unless the file is at its end.
    bool more()
    {
        if (left == 0 && e == platform::ok) {
            e = platform::read(h, bytes, piece_size, left);
            at = bytes;
        }
        return left > 0;
    }
    ~piece_reader()
    {
        if (h != platform::no_handle)
            platform::discard(h);
    }
};

// Opens `name` and steps past its line 1, which must lie within the first
// piece; `length` is then that line's, without its line feed.
bool past_line1(const platform::folder& f, const std::string& name, piece_reader& r, std::size_t& length)
{
    if (platform::open_read(f.path + name, r.h) != platform::ok || !r.more())
        return false;
    const char* lf = static_cast<const char*>(std::memchr(r.at, '\n', r.left));
    if (lf == nullptr)
        return false;
    length = static_cast<std::size_t>(lf - r.at);
    r.left -= length + 1;
    r.at = lf + 1;
    return true;
}

// Bytes compared, as they come, with what a file holds from where its
// reader stands: `short_by` once the file has ended before them.
struct matcher {
    piece_reader& r;
    bool differs = false;
    bool short_by = false;
};

bool match(void* context, const char* bytes, std::size_t size)
{
    auto* m = static_cast<matcher*>(context);
    while (size > 0 && !m->differs) {
        if (!m->r.more()) {
            m->short_by = true;
            break;
        }
        const std::size_t n = size < m->r.left ? size : m->r.left;
        m->differs = std::memcmp(bytes, m->r.at, n) != 0;
        m->r.at += n;
        m->r.left -= n;
        bytes += n;
        size -= n;
    }
    return !m->differs;
}

// Two files compared piece by piece, into buffers of piece_size bytes
// (static: a DOS stack has no room for two). A write in place compares
// with the old file through them too: it never runs beside a comparison
// of two files, and one segment has no room for more buffers on DOS.
char first_piece[piece_size], second_piece[piece_size];

// Whether two files differ at most in what follows the label on line 1,
// as two launchers' rewrites of the same file do.
bool only_stamps_differ(const platform::folder& f, const std::string& a, const std::string& b)
{
    piece_reader x(first_piece), y(second_piece);
    std::size_t line_x = 0, line_y = 0;
    // Line 1 must lie within the first piece, label whole.
    if (!past_line1(f, a, x, line_x) || !past_line1(f, b, y, line_y) || line_x < dft::label_width ||
        line_y < dft::label_width || std::memcmp(x.bytes, y.bytes, dft::label_width) != 0)
        return false;
    matcher m{y};
    while (!m.differs && x.more()) {
        (void)match(&m, x.at, x.left);
        x.left = 0;
    }
    return x.e == platform::ok && y.e == platform::ok && !m.differs && !m.short_by && !y.more();
}

bool same_state(const platform::file_info& now, const platform::file_info& was)
{
    return now.type == was.type &&
           (now.type == file_type::none || (same_file(now, was) && now.size == was.size &&
                                            now.changed_s == was.changed_s && now.changed_ns == was.changed_ns));
}

// Where the system gives launchers no lock to take turns under, their
// rewrites can follow one another while this one compares; for longer than
// this, they are no longer launchers started together.
constexpr std::uint64_t rewrites_wait_ms = 5000;

// Whether the file about to be replaced is still the one that was read
// or found: another program's save meanwhile is not to be lost. Another
// launcher's rewrite of the same text, which `tmp` holds too, loses
// nothing but its stamp, and launchers started together must all go on.
bool unchanged(const platform::folder& f, const target& t, const input& in, const std::string* tmp, failure& why)
{
    // Times are compared between looks at the name alone: what the system
    // says of an open file is not always said the same way.
    if (same_file(in.info, t.old) && in.info.size != t.old.size)
        return refuse(why, step::replace, known_error::changed_meanwhile);
    platform::file_info was = t.old;
    // The clock is read only once there is a rewrite to compare.
    std::uint64_t since = 0;
    for (;;) {
        platform::file_info now;
        const platform::error e = platform::look(f, t.at.base, now);
        if (e != platform::ok)
            return fail(why, step::replace, e);
        if (same_state(now, was))
            return true;
        if (tmp == nullptr || now.type != file_type::regular || !only_stamps_differ(f, t.at.base, *tmp))
            break;
        if (since == 0)
            since = platform::milliseconds() | 1;
        else if (platform::milliseconds() - since > rewrites_wait_ms)
            break;
        was = now;
    }
    return refuse(why, step::replace, known_error::changed_meanwhile);
}

// Where a file cannot be replaced, the usual run can still be made safe:
// when the new text has the old one's length and differs from it only in
// its first sector, that sector is written in place, and a crash leaves
// the old sector or the new one.
constexpr std::size_t sector = 512;

// The new text compared, as it goes out, with the old file read along.
struct comparison {
    platform::handle old = platform::no_handle;
    char first[sector] = {};
    std::uint64_t seen = 0;
    bool differs = false;
    platform::error e = platform::ok;
};

bool compare_with_old(void* context, const char* bytes, std::size_t size)
{
    char* const old_bytes = first_piece;
    auto* k = static_cast<comparison*>(context);
    while (size > 0 && !k->differs) {
        const std::size_t piece = size < piece_size ? size : piece_size;
        std::size_t got = 0;
        for (std::size_t n = 1; got < piece && n != 0; got += n) {
            k->e = platform::read(k->old, old_bytes + got, piece - got, n);
            if (k->e != platform::ok)
                return false;
        }
        k->differs = got < piece;
        for (std::size_t i = 0; i < got && k->seen + i < sector; ++i)
            k->first[k->seen + i] = bytes[i];
        const std::size_t kept = k->seen < sector ? static_cast<std::size_t>(sector - k->seen) : 0;
        if (!k->differs && got > kept)
            k->differs = std::memcmp(bytes + kept, old_bytes + kept, got - kept) != 0;
        k->seen += got;
        bytes += piece;
        size -= piece;
    }
    return !k->differs;
}

// Writes the first sector of the new text over the old file, once the
// whole new text has proved equal to the old beyond it.
bool write_first_sector(const platform::folder& f, const target& t, comparison& k, const input& read,
                        const failure& original, failure& why)
{
    std::size_t n = 0;
    char end = 0;
    if (k.e == platform::ok && !k.differs)
        k.e = platform::read(k.old, &end, 1, n);
    platform::discard(k.old);
    if (k.e != platform::ok)
        return fail(why, step::read, k.e);
    if (k.differs || n != 0) {
        why = original;
        return refuse(why, why.at, known_error::not_in_place);
    }
    const std::size_t size = k.seen < sector ? static_cast<std::size_t>(k.seen) : sector;
    // A write that a limit on file sizes stops half-way would tear the stamp.
    platform::error e = platform::may_reach(size);
    if (e != platform::ok)
        return fail(why, step::write, e);
    if (!unchanged(f, t, read, nullptr, why))
        return false;
    platform::handle h = platform::no_handle;
    e = platform::open_write(f, t.at.base, h);
    if (e != platform::ok)
        return fail(why, step::write, e);
    e = platform::write_all(h, k.first, size);
    if (e != platform::ok) {
        platform::discard(h);
        why.touched = true;
        return fail(why, step::write, e);
    }
    why.touched = !flush_and_close(h, why);
    return !why.touched;
}

bool open_old(const platform::folder& f, const target& t, comparison& k, failure& why)
{
    const platform::error e = platform::open_read(f.path + t.at.base, k.old);
    return e == platform::ok || fail(why, step::read, e);
}

// No temporary file could be made: the new text is made again as it goes
// out, and compared.
bool rewrite_in_place(const platform::folder& f, const target& t, std::string_view text, old_rest& rest,
                      const failure& original, failure& why)
{
    // What is compared must be the file that was read, not a save made since.
    comparison k;
    if (!unchanged(f, t, rest.in, nullptr, why) || !open_old(f, t, k, why))
        return false;
    text_writer out(compare_with_old, &k);
    copy_end end = out.write(text) ? copy_end::done : copy_end::write_failed;
    if (end == copy_end::done && rest.any)
        end = copy_rest(rest, out, why);
    if (end == copy_end::done)
        (void)out.finish();
    if (end == copy_end::read_failed || !close_input(rest.in, why)) {
        platform::discard(k.old);
        return false;
    }
    return write_first_sector(f, t, k, rest.in, original, why);
}

// The temporary file holds the new text, but cannot be moved over the old.
bool rewrite_from_temporary(const platform::folder& f, const target& t, const std::string& tmp, const input& read,
                            const failure& original, failure& why)
{
    comparison k;
    if (!open_old(f, t, k, why))
        return false;
    platform::handle h = platform::no_handle;
    platform::error e = platform::open_read(f.path + tmp, h);
    char* const bytes = second_piece;
    for (std::size_t got = 1; e == platform::ok && got != 0 && !k.differs;) {
        e = platform::read(h, bytes, piece_size, got);
        if (e == platform::ok)
            (void)compare_with_old(&k, bytes, got);
    }
    if (h != platform::no_handle)
        platform::discard(h);
    if (e != platform::ok) {
        platform::discard(k.old);
        return fail(why, step::read, e);
    }
    return write_first_sector(f, t, k, read, original, why);
}

// The temporary file from its creation on: its handle while it is open,
// guarded while it exists, and closed and removed on every way out but its
// move, an exception's unwinding included (a system that keeps a file
// open for writing in place refuses to remove it).
class temporary {
public:
    temporary(const platform::folder& f, const std::string& name, platform::handle h) : f_(f), name_(name), h_(h)
    {
        platform::guard_temporary(f, name);
    }
    ~temporary()
    {
        if (h_ != platform::no_handle)
            platform::discard(h_);
        if (!gone_) {
            (void)platform::remove(f_, name_);
            platform::end_guard();
        }
    }
    temporary(const temporary&) = delete;
    temporary& operator=(const temporary&) = delete;

    const std::string& name() const { return name_; }
    platform::handle handle() const { return h_; }
    // The handle is closed, or given up after a failure.
    void closed() { h_ = platform::no_handle; }
    bool gone() const { return gone_; }
    void moved()
    {
        gone_ = true;
        platform::end_guard();
    }
    void remove(failure& warning)
    {
        if (h_ != platform::no_handle)
            platform::discard(h_);
        h_ = platform::no_handle;
        gone_ = true;
        remove_temporary(f_, name_, warning);
        platform::end_guard();
    }

private:
    const platform::folder& f_;
    const std::string& name_;
    platform::handle h_;
    bool gone_ = false;
};

// Makes the temporary file's content and attributes complete and durable.
bool make_temporary(temporary& tmp, const platform::folder& f, const target& t, std::string_view text,
                    old_rest& rest, failure& why)
{
    const platform::handle h = tmp.handle();
    if (!fill(h, text, rest, why) || (t.old.type == file_type::regular && !keep_attributes(h, f, t, why)))
        return false;
    const bool flushed = flush_and_close(h, why);
    tmp.closed();
    return flushed;
}

bool denied(const failure& why)
{
    known_error k;
    return why.cause == failure::kind::system && platform::known(why.code, k) && k == known_error::access_denied;
}

// Where a move cannot replace a file: the old file moved aside, the new
// one moved to its name, the old one removed.
bool move_aside_first(const platform::folder& f, const target& t, temporary& tmp, failure& why, failure& warning)
{
    platform::error e = platform::move_over(f, t.at.base, old_copy);
    if (e != platform::ok)
        return fail(why, step::rename, e);
    e = platform::move_over(f, tmp.name(), t.at.base);
    if (e != platform::ok) {
        // Put back; or, failing that, left for the next run to put back
        // once the new copy is removed.
        (void)platform::move_over(f, old_copy, t.at.base);
        return fail(why, step::rename, e);
    }
    tmp.moved();
    e = platform::remove(f, old_copy);
    if (e != platform::ok) {
        warning.file = f.path + old_copy;
        fail(warning, step::remove_temporary, e);
    }
    return true;
}

// Moves the complete temporary file over the target, or, where the target
// cannot be renamed over, writes it in place.
bool move_into_place(const platform::folder& f, const target& t, temporary& tmp, const input& read, failure& why,
                     failure& warning)
{
    if (!platform::moves_over() && t.old.type == file_type::regular)
        return move_aside_first(f, t, tmp, why, warning);
    const platform::error e = platform::move_over(f, tmp.name(), t.at.base);
    if (e == platform::ok) {
        tmp.moved();
        return true;
    }
    fail(why, step::rename, e);
    // A file mounted in its own place cannot be renamed over.
    const bool in_place = t.old.type == file_type::regular && platform::in_use(e) &&
                          rewrite_from_temporary(f, t, tmp.name(), read, failure(why), why);
    tmp.remove(warning);
    return in_place;
}

bool replace_in(const platform::folder& f, const target& t, std::string_view text, old_rest& rest, failure& why,
                failure& warning)
{
    const bool exists = t.old.type == file_type::regular;
    // A rename would replace a file the system forbids this user to write:
    // asked as opening it for writing would be.
    if (exists) {
        const platform::error e = platform::may_write(f, t.at.base, t.old);
        if (e != platform::ok)
            return fail(why, step::write, e);
    }
    std::string name;
    platform::handle h = platform::no_handle;
    if (!create_temporary(f, exists ? &t.old : nullptr, name, h, why)) {
        // A file the user may write in a directory where he may not create:
        // the old program wrote it in place, and so may this one, safely.
        return exists && denied(why) && rewrite_in_place(f, t, text, rest, failure(why), why);
    }
    temporary tmp(f, name, h);
    if (!make_temporary(tmp, f, t, text, rest, why) || !unchanged(f, t, rest.in, &name, why) ||
        !move_into_place(f, t, tmp, rest.in, why, warning)) {
        if (!tmp.gone())
            tmp.remove(warning);
        return false;
    }

    // The new file is in place and complete; only its name may not be on
    // disk yet. A crash would leave the old file or the new one, so this is
    // said and the launch goes on.
    const platform::error e = platform::flush_folder(f);
    if (e != platform::ok) {
        warning.file = why.file;
        fail(warning, step::flush_directory, e);
    }
    return true;
}

}  // namespace

namespace {

// Whether a file that past_line1 found with no line 1 holds no line end at
// all: nothing past its first piece, which has none.
bool no_line_end(piece_reader& r)
{
    const bool opened = r.h != platform::no_handle && r.e == platform::ok;
    r.left = 0;
    return opened && !r.more() && r.e == platform::ok;
}

// What the file `made` is of the launcher's copy of `from`, past line 1: the
// launcher writes that rest in text mode, so `from` is decoded and encoded
// again as it is compared with the bytes `made` holds. A file with no whole
// line 1 is a part of any copy (without `from`, only that is known), and a
// `from` of one line without its end has nothing past it.
enum class copy_of { none, part, whole };
copy_of made_from(const platform::folder& f, const char* made, const char* from)
{
    piece_reader m(first_piece), o(second_piece);
    std::size_t length = 0;
    if (!past_line1(f, made, m, length))
        return no_line_end(m) ? copy_of::part : copy_of::none;
    if (from == nullptr || (!past_line1(f, from, o, length) && !no_line_end(o)))
        return copy_of::none;
    matcher k{m};
    text_writer out(match, &k);
    for (bool ended = false; !ended && !k.differs && o.more(); o.left = 0) {
        char* const at = o.bytes + (o.at - o.bytes);
        (void)out.write({at, text_decode(at, o.left, &ended)});
    }
    (void)out.finish();
    if (k.differs || o.e != platform::ok || m.e != platform::ok || m.more())
        return copy_of::none;
    return k.short_by ? copy_of::part : copy_of::whole;
}

// Whether `path` names the file `name` of the current directory: in any
// letter case, and as the system finds the file it names (DOS cuts a name
// to 8.3).
bool names_here(const char* path, const char* name)
{
    const place p = split(path);
    for (const char c : p.dir) {
        if (c != '.' && std::strchr(platform::separators, c) == nullptr)
            return false;
    }
    platform::file_info found;
    (void)platform::look(platform::folder{p.dir}, p.base, found);
    spelling_search s(name);
    s.see(p.base);
    s.see(found.spelled);
    return s.outcome() != spelling_search::result::none;
}

}  // namespace

bool recover_replacement(const char* name, const char* argument, failure& why)
{
    if (platform::moves_over())
        return true;
    const platform::folder here;
    const char* const names[] = {name, new_copy, old_copy};
    // What is read is never what recovery may touch.
    for (int i = 1; i < 3 && argument != nullptr; ++i) {
        if (names_here(argument, names[i])) {
            why.file = argument;
            return refuse(why, step::open, known_error::launcher_copy);
        }
    }
    bool there[3] = {};
    for (int i = 0; i < 3; ++i) {
        platform::file_info info;
        const platform::error e = platform::look(here, names[i], info);
        if (e != platform::ok) {
            why.file = names[i];
            return fail(why, step::open, e);
        }
        there[i] = info.type != file_type::none;
    }
    bool& target = there[0];
    bool& fresh = there[1];
    bool& old = there[2];
    if (!target && old) {
        const char* const back = fresh ? new_copy : old_copy;
        const platform::error e = platform::move_over(here, back, name);
        if (e != platform::ok) {
            why.file = back;
            return fail(why, step::rename, e);
        }
        target = true;
        (fresh ? fresh : old) = false;
    }
    const char* removed = nullptr;
    if (fresh && !old && made_from(here, new_copy, target ? name : nullptr) != copy_of::none)
        removed = new_copy;
    else if (target && old && !fresh && made_from(here, name, old_copy) == copy_of::whole)
        removed = old_copy;
    if (removed != nullptr) {
        const platform::error e = platform::remove(here, removed);
        if (e != platform::ok) {
            why.file = removed;
            return fail(why, step::remove_temporary, e);
        }
        (removed == new_copy ? fresh : old) = false;
    }
    if (!fresh && !old)
        return true;
    // What the launcher cannot prove its own stays, and stops the run.
    for (int i = 0; i < 3; ++i) {
        if (there[i])
            why.file.append(why.file.empty() ? "" : ", ").append(names[i]);
    }
    return refuse(why, step::recover, known_error::not_launcher_copies);
}

bool replace_file(const reference& ref, std::string_view text, old_rest& rest, failure& why, failure& warning)
{
    why.file = ref.named;
    if (ref.t.old.type != file_type::none && ref.t.old.type != file_type::regular)
        return refuse(why, step::replace, known_error::not_regular);
    return replace_in(ref.dir, ref.t, text, rest, why, warning);
}

}  // namespace zok
