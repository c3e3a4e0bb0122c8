#include "buffers.hpp"

namespace zok {

char text_out[text_buffer_size];
char text_in[text_buffer_size / 2];
char head_bytes[text_buffer_size / 8];
char first_piece[piece_size];
char second_piece[piece_size];

}  // namespace zok
