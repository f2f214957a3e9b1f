// Reopens a finished raw deflate stream so more can follow it: a whole-buffer
// compressor always marks its last block final, and a piece of the PNG image
// data that is not the last must not end the stream. The walk reads block
// headers and Huffman codes up to each block's end-of-block code (stored,
// fixed and dynamic blocks), bounds-checked though the data is our own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pravik::pngio {

// data[from..] holds one raw deflate stream ending with its final block.
// Clears that block's final bit and ends the data as a sync flush does: an
// empty stored block, which byte-aligns what follows. false (data unchanged)
// when the stream is malformed or has no final block.
bool DeflateReopen(std::vector<std::uint8_t>& data, std::size_t from);

}  // namespace pravik::pngio
