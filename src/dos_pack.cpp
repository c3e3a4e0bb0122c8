// A build tool, run on the build machine: packs a DOS .COM image behind the
// loader of src/dos_unpack.S, which unpacks it in place at start.
//
//   dos_pack LOADER IMAGE OUTPUT
//
// The launcher's 32-bit code in a 16-bit segment carries a prefix byte or
// two on most instructions, which is why it packs to about half.
//
// The packed stream, read by the loader front to back:
//   flag bit 0   a literal: the next byte of the stream, as it is
//   flag bit 1   a match: gamma(k), then
//                  k == 1: the last offset again
//                  k >= 2: a byte b of the stream, offset ((k - 2) << 8 | b) + 1
//                then gamma(length - 1), and the bytes that lie `offset`
//                back in what is unpacked so far are copied, one by one
// Bits come 8 to a byte, highest first; a byte of bits is taken from the
// stream when its first bit is needed, between the bytes around it. gamma(v),
// v >= 1, of n bits: n - 1 zero bits, then v's n bits. The stream ends where
// the image does, which the loader's header tells.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

// The loader's header, after its first jump: the image's size, then the
// packed file's.
constexpr std::size_t image_size_at = 2;
constexpr std::size_t file_size_at = 4;
// Where the loader moves itself and the stream before unpacking: just under
// the stack DOS gives a .COM program at the top of its segment.
constexpr std::size_t load_at = 0x100;
constexpr std::size_t copy_top = 0xff00;
// Offsets and lengths are 16-bit words in the loader.
constexpr std::size_t longest_offset = 0xffff;
constexpr std::size_t longest_match = 0xffff;

unsigned bit_length(std::size_t v)
{
    unsigned n = 0;
    for (; v != 0; v >>= 1)
        ++n;
    return n;
}

std::size_t gamma_bits(std::size_t v) { return 2 * bit_length(v) - 1; }

std::size_t match_bits(std::size_t offset, std::size_t length)
{
    return 1 + gamma_bits(((offset - 1) >> 8) + 2) + 8 + gamma_bits(length - 1);
}

std::size_t repeat_bits(std::size_t length) { return 1 + 1 + gamma_bits(length - 1); }

class writer {
public:
    void bit(bool b)
    {
        if (used_ == 8) {
            at_ = out_.size();
            out_.push_back(0);
            used_ = 0;
        }
        if (b)
            out_[at_] = static_cast<std::uint8_t>(out_[at_] | (0x80u >> used_));
        ++used_;
    }
    void byte(std::uint8_t b) { out_.push_back(b); }
    void gamma(std::size_t v)
    {
        const unsigned n = bit_length(v);
        for (unsigned i = 1; i < n; ++i)
            bit(false);
        for (unsigned i = n; i-- > 0;)
            bit(((v >> i) & 1) != 0);
    }
    const bytes& result() const { return out_; }

private:
    bytes out_;
    std::size_t at_ = 0;
    unsigned used_ = 8;
};

// One step of the cheapest way found to each position.
struct step {
    std::size_t cost = std::numeric_limits<std::size_t>::max();
    std::size_t from = 0;
    std::size_t offset = 0;  // 0: a literal
    bool repeat = false;
    std::size_t last = 0;  // the last offset once there
};

std::size_t common_length(const bytes& in, std::size_t a, std::size_t b)
{
    std::size_t n = 0;
    while (b + n < in.size() && n < longest_match && in[a + n] == in[b + n])
        ++n;
    return n;
}

// The cheapest parse over the costs above, each position taking the last
// offset of the cheapest way to it.
bytes pack(const bytes& in)
{
    const std::size_t n = in.size();
    std::vector<step> best(n + 1);
    best[0].cost = 0;
    std::vector<std::size_t> head(0x10000, SIZE_MAX), previous(n, SIZE_MAX);
    std::vector<std::size_t> offset_for(n + 1);
    auto reach = [&](std::size_t i, std::size_t to, std::size_t cost, std::size_t offset, bool repeat,
                     std::size_t last) {
        if (cost < best[to].cost)
            best[to] = {cost, i, offset, repeat, last};
    };
    for (std::size_t i = 0; i < n; ++i) {
        const step& here = best[i];
        reach(i, i + 1, here.cost + 9, 0, false, here.last);
        if (here.last != 0 && here.last <= i) {
            const std::size_t len = common_length(in, i - here.last, i);
            for (std::size_t l = 2; l <= len; ++l)
                reach(i, i + l, here.cost + repeat_bits(l), here.last, true, here.last);
        }
        if (i + 1 < n) {
            // Nearer candidates first: each length keeps the smallest offset.
            const std::size_t key = static_cast<std::size_t>(in[i]) << 8 | in[i + 1];
            std::size_t longest = 1;
            for (std::size_t j = head[key]; j != SIZE_MAX && i - j <= longest_offset; j = previous[j]) {
                const std::size_t len = common_length(in, j, i);
                for (std::size_t l = longest + 1; l <= len; ++l)
                    offset_for[l] = i - j;
                if (len > longest)
                    longest = len;
            }
            for (std::size_t l = 2; l <= longest; ++l)
                reach(i, i + l, here.cost + match_bits(offset_for[l], l), offset_for[l], false, offset_for[l]);
            previous[i] = head[key];
            head[key] = i;
        }
    }
    std::vector<std::size_t> path;
    for (std::size_t at = n; at != 0; at = best[at].from)
        path.push_back(at);
    writer w;
    std::size_t at = 0;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const step& s = best[*it];
        if (s.offset == 0) {
            w.bit(false);
            w.byte(in[at]);
        } else if (s.repeat) {
            w.bit(true);
            w.gamma(1);
            w.gamma(*it - at - 1);
        } else {
            w.bit(true);
            w.gamma(((s.offset - 1) >> 8) + 2);
            w.byte(static_cast<std::uint8_t>((s.offset - 1) & 0xff));
            w.gamma(*it - at - 1);
        }
        at = *it;
    }
    return w.result();
}

// The loader's reading of the stream, to check what was packed before it
// is written: false on a stream that does not give back `size` bytes.
bool unpack(const bytes& packed, std::size_t size, bytes& out)
{
    std::size_t at = 0;
    unsigned bits = 0;
    unsigned left = 0;
    bool ok = true;
    auto next_byte = [&]() -> unsigned {
        if (at == packed.size()) {
            ok = false;
            return 0;
        }
        return packed[at++];
    };
    auto bit = [&]() {
        if (left == 0) {
            bits = next_byte();
            left = 8;
        }
        --left;
        return ((bits >> left) & 1) != 0;
    };
    auto gamma = [&]() {
        unsigned zeros = 0;
        while (ok && !bit())
            ++zeros;
        std::size_t v = 1;
        while (ok && zeros-- > 0)
            v = v << 1 | (bit() ? 1 : 0);
        return v;
    };
    std::size_t last = 0;
    out.clear();
    while (ok && out.size() < size) {
        if (!bit()) {
            out.push_back(static_cast<std::uint8_t>(next_byte()));
            continue;
        }
        const std::size_t k = gamma();
        if (k != 1)
            last = (((k - 2) << 8) | next_byte()) + 1;
        const std::size_t length = gamma() + 1;
        if (last == 0 || last > out.size() || length > 0xffff)
            return false;
        for (std::size_t i = 0; i < length; ++i)
            out.push_back(out[out.size() - last]);
    }
    return ok && out.size() == size;
}

bool read_file(const char* name, bytes& b)
{
    std::ifstream f(name, std::ios::binary);
    b.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return !f.bad() && f.is_open();
}

int fail(const char* what)
{
    (void)std::fprintf(stderr, "dos_pack: %s\n", what);
    return 1;
}

void put_word(bytes& b, std::size_t at, std::size_t v)
{
    b[at] = static_cast<std::uint8_t>(v & 0xff);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return fail("usage: dos_pack LOADER IMAGE OUTPUT");
    bytes loader, image;
    if (!read_file(argv[1], loader) || !read_file(argv[2], image))
        return fail("cannot read the loader or the image");
    if (loader.size() < file_size_at + 2 || image.empty())
        return fail("loader or image too small");
    const bytes packed = pack(image);
    bytes check;
    if (!unpack(packed, image.size(), check) || check != image)
        return fail("the packed stream does not give the image back");
    bytes out = loader;
    out.insert(out.end(), packed.begin(), packed.end());
    // The copy must lie clear of the file as loaded, and what is unpacked
    // clear of the copy, whose loader runs until the last byte is out.
    if (out.size() > copy_top)
        return fail("the image is too large to be unpacked in one segment");
    const std::size_t copy_at = copy_top - out.size();
    if (load_at + out.size() > copy_at || load_at + image.size() > copy_at)
        return fail("the image is too large to be unpacked in one segment");
    put_word(out, image_size_at, image.size());
    put_word(out, file_size_at, out.size());
    std::ofstream f(argv[3], std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    f.close();
    if (!f)
        return fail("cannot write the output");
    std::printf("dos_pack: %s: %zu bytes packed into %zu\n", argv[3], image.size(), out.size());
    return 0;
}
