// Stands in for zok.EXE in the DOS tests: writes what it received to
// ZOKREC.TXT in the current directory, key=value lines:
//   tail=     its command tail, up to the carriage return
//   memory=   the paragraphs DOS gave it: the word at PSP:0002h less its PSP
//   env=      each string of its environment, in order
//   program=  the path DOS appended to the environment
//   line1=    line 1 of ZOK.DFT as it found it, without its line end
//   int23=, int24=  the Ctrl-C and critical-error handlers it was started
//             with, segment:offset in hexadecimal
// then a line on each standard handle, and ends with the status written in
// ZOKEXIT.TXT (a decimal number; 0 without the file).
//
// With ZOK_RECORD in its environment it is the stand-in of the shared case
// table (tests/e2e/launch_cases.hpp) instead, whose working directory must hold
// nothing of its own: it writes only the file ZOK_RECORD names,
//   arg0=     the path DOS appended to the environment
//   line1=    line 1 of ZOK.DFT, "(none)" when it could not read one
// nothing on the standard handles, and ends with the status in ZOK_STATUS.
#include <cstdint>

#include "dos_io.hpp"

using namespace zok;
using namespace zok::dos_test;

namespace {

void put_far_string(long to, std::uint16_t segment, std::uint16_t& at)
{
    char piece[64];
    std::size_t n = 0;
    for (char c; (c = static_cast<char>(far_byte(segment, at))) != '\0'; ++at) {
        piece[n++] = c;
        if (n == sizeof piece) {
            dos::write_handle(static_cast<std::uint16_t>(to), piece, static_cast<std::uint16_t>(n));
            n = 0;
        }
    }
    ++at;
    dos::write_handle(static_cast<std::uint16_t>(to), piece, static_cast<std::uint16_t>(n));
}

void put_hex(long to, std::uint16_t n)
{
    char digits[5];
    for (int i = 3; i >= 0; --i, n = static_cast<std::uint16_t>(n >> 4))
        digits[i] = "0123456789ABCDEF"[n & 15];
    digits[4] = '\0';
    put(to, digits);
}

void put_vector(long to, const char* key, std::uint8_t number)
{
    const vector v = get_vector(number);
    put(to, key);
    put_hex(to, v.segment);
    put(to, ":");
    put_hex(to, v.at);
    put(to, "\r\n");
}

// Line 1 of ZOK.DFT in the current directory, up to its line end, into
// `text`; its length, or -1 without a file to read.
long first_line(char (&text)[256])
{
    const long dft = open_file("ZOK.DFT");
    if (dft < 0)
        return -1;
    const std::uint16_t got = read_file(dft, text, sizeof text);
    close_file(dft);
    std::uint16_t n = 0;
    while (n < got && text[n] != '\r' && text[n] != '\n')
        ++n;
    return n;
}

int shared_case_stand_in(const char* record_name)
{
    const long record = create_file(record_name);
    if (record < 0)
        return 99;
    const std::uint16_t environment = psp_word(0x2c);
    std::uint16_t at = 0;
    while (far_byte(environment, at) != '\0' || far_byte(environment, static_cast<std::uint16_t>(at + 1)) != '\0')
        ++at;
    at = static_cast<std::uint16_t>(at + 4);  // the two zeros, then the count word
    put(record, "arg0=");
    put_far_string(record, environment, at);
    char text[256];
    const long n = first_line(text);
    put(record, "\r\nline1=");
    if (n < 0)
        put(record, "(none)");
    else
        dos::write_handle(static_cast<std::uint16_t>(record), text, static_cast<std::uint16_t>(n));
    put(record, "\r\n");
    close_file(record);

    char status[8];
    int value = 0;
    if (environment_value("ZOK_STATUS", status)) {
        for (std::size_t i = 0; status[i] >= '0' && status[i] <= '9'; ++i)
            value = value * 10 + (status[i] - '0');
    }
    return value;
}

}  // namespace

int main()
{
    static char record_name[80];
    if (environment_value("ZOK_RECORD", record_name))
        return shared_case_stand_in(record_name);

    const long record = create_file("ZOKREC.TXT");
    if (record < 0)
        return 99;

    put(record, "tail=");
    dos::write_handle(static_cast<std::uint16_t>(record), reinterpret_cast<const char*>(zok_dos_psp + 0x81),
                      zok_dos_psp[0x80]);
    put(record, "\r\nmemory=");
    put_number(record, static_cast<std::uint16_t>(psp_word(2) - code_segment()));
    put(record, "\r\n");
    put_vector(record, "int23=", 0x23);
    put_vector(record, "int24=", 0x24);

    const std::uint16_t environment = psp_word(0x2c);
    std::uint16_t at = 0;
    while (far_byte(environment, at) != '\0') {
        put(record, "env=");
        put_far_string(record, environment, at);
        put(record, "\r\n");
    }
    at = static_cast<std::uint16_t>(at + 3);  // the final zero, then the count word
    put(record, "program=");
    put_far_string(record, environment, at);
    put(record, "\r\n");

    char text[256];
    const long n = first_line(text);
    if (n >= 0) {
        put(record, "line1=");
        dos::write_handle(static_cast<std::uint16_t>(record), text, static_cast<std::uint16_t>(n));
        put(record, "\r\n");
    }
    close_file(record);

    put(1, "stand-in: sortie standard\r\n");
    put(2, "stand-in: erreur standard\r\n");

    int status = 0;
    const long wanted = open_file("ZOKEXIT.TXT");
    if (wanted >= 0) {
        const std::uint16_t got = read_file(wanted, text, sizeof text);
        close_file(wanted);
        for (std::uint16_t i = 0; i < got && text[i] >= '0' && text[i] <= '9'; ++i)
            status = status * 10 + (text[i] - '0');
    }
    return status;
}
