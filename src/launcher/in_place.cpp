#include "in_place.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "buffers.hpp"
#include "pieces.hpp"
#include "save_check.hpp"
#include "text_mode.hpp"

namespace zok {

namespace {

// Where a file cannot be replaced, the usual run can still be made safe:
// when the new text has the old one's length and differs from it only in
// its first sector, that sector is written in place, and a crash leaves
// the old sector or the new one.
constexpr std::size_t sector = 512;

// The new text compared, as it goes out, with the old file read along
// into first_piece: the owner of the old file's handle, and of the new
// text's first sector, kept to be written.
struct comparison {
    platform::handle old = platform::no_handle;
    char first[sector] = {};
    std::uint64_t seen = 0;
    bool differs = false;
    platform::error e = platform::ok;

    comparison() = default;
    comparison(const comparison&) = delete;
    comparison& operator=(const comparison&) = delete;
    ~comparison()
    {
        if (old != platform::no_handle)
            platform::discard(old);
    }
    // The old file read to its end, or as far as it matters.
    void let_go()
    {
        platform::discard(old);
        old = platform::no_handle;
    }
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
bool write_first_sector(const platform::folder& f, const target& t, comparison& k, const input& in,
                        step original, failure& why)
{
    std::size_t n = 0;
    char end = 0;
    if (k.e == platform::ok && !k.differs)
        k.e = platform::read(k.old, &end, 1, n);
    k.let_go();
    if (k.e != platform::ok)
        return fail(why, step::read, k.e);
    if (k.differs || n != 0)
        return refuse(why, original, known_error::not_in_place);
    const std::size_t size = k.seen < sector ? static_cast<std::size_t>(k.seen) : sector;
    // A write that a limit on file sizes stops half-way would tear the stamp.
    platform::error e = platform::may_reach(size);
    if (e != platform::ok)
        return fail(why, step::write, e);
    if (!unchanged(f, t, in, nullptr, why))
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

}  // namespace

bool rewrite_in_place(const platform::folder& f, const target& t, std::string_view text, input& in, step original,
                      failure& why)
{
    // What is compared must be the file that was read, not a save made since.
    comparison k;
    if (!unchanged(f, t, in, nullptr, why) || !open_old(f, t, k, why))
        return false;
    text_writer out(compare_with_old, &k);
    copy_end end = out.write(text) ? copy_end::done : copy_end::write_failed;
    if (end == copy_end::done)
        end = in.copy_rest(out, why);
    if (end == copy_end::done)
        (void)out.finish();
    if (end == copy_end::read_failed || !in.close(why))
        return false;
    return write_first_sector(f, t, k, in, original, why);
}

bool rewrite_from_temporary(const platform::folder& f, const target& t, const temporary& tmp, const input& in,
                            step original, failure& why)
{
    comparison k;
    if (!open_old(f, t, k, why))
        return false;
    platform::error e = platform::ok;
    {
        // Closed once read, before the old file is read on.
        piece_reader r(second_piece);
        e = platform::open_read(f.path + tmp.name(), r.h);
        while (e == platform::ok && !k.differs && r.more()) {
            (void)compare_with_old(&k, r.at, r.left);
            r.left = 0;
        }
        if (e == platform::ok)
            e = r.e;
    }
    if (e != platform::ok)
        return fail(why, step::read, e);
    return write_first_sector(f, t, k, in, original, why);
}

}  // namespace zok
