// The libheif functions the codec calls, and those of the two decoders
// behind it that it calls directly (heif_direct.h), as a module table (see
// imageio/base/codec_module.h).
#pragma once

#include <cstddef>

#include <dav1d/dav1d.h>
#include <libde265/de265.h>
#include <libheif/heif.h>

#include "imageio/base/codec_module.h"

// One list of names serves both the table type (PRAVIK_MODULE_TABLE below) and its initializer in
// heif_module.cpp, which expands each name with PRAVIK_MODULE_ADDRESS. A function added here must
// be declared by heif.h, de265.h or dav1d.h, which is why those headers are included. The de265_
// and dav1d_ entries are the ones HEIFDecodeDirect calls, past libheif, to keep the decoders' own
// picture buffers.
#define PRAVIK_HEIF_FUNCTIONS(X) \
  X(heif_context_add_XMP_metadata) X(heif_context_add_exif_metadata) X(heif_context_alloc) \
  X(heif_context_encode_image) X(heif_context_free) X(heif_context_get_encoder_for_format) \
  X(heif_context_get_image_handle) X(heif_context_get_list_of_top_level_image_IDs) \
  X(heif_context_get_number_of_top_level_images) X(heif_context_get_primary_image_ID) \
  X(heif_context_get_primary_image_handle) X(heif_context_read_from_memory_without_copy) \
  X(heif_context_set_max_decoding_threads) \
  X(heif_context_write) X(heif_decode_image) X(heif_encoder_release) X(heif_encoder_set_lossless) \
  X(heif_encoder_set_lossy_quality) X(heif_encoder_set_parameter) X(heif_encoding_options_alloc) \
  X(heif_encoding_options_free) X(heif_image_add_plane) X(heif_image_create) \
  X(heif_image_get_bits_per_pixel_range) X(heif_image_get_height) X(heif_image_get_plane) \
  X(heif_image_get_plane_readonly) X(heif_image_get_width) X(heif_image_handle_get_color_profile_type) \
  X(heif_image_handle_get_height) X(heif_image_handle_get_list_of_metadata_block_IDs) \
  X(heif_image_handle_get_luma_bits_per_pixel) X(heif_image_handle_get_metadata) \
  X(heif_image_handle_get_metadata_content_type) X(heif_image_handle_get_metadata_size) X(heif_image_handle_get_nclx_color_profile) \
  X(heif_image_handle_get_number_of_metadata_blocks) X(heif_image_handle_get_raw_color_profile) \
  X(heif_image_handle_get_raw_color_profile_size) X(heif_image_handle_get_width) \
  X(heif_image_handle_has_alpha_channel) X(heif_image_handle_release) X(heif_image_release) \
  X(heif_image_set_nclx_color_profile) X(heif_image_set_raw_color_profile) \
  X(heif_nclx_color_profile_alloc) X(heif_nclx_color_profile_free) \
  X(de265_decode) X(de265_flush_data) X(de265_free_decoder) X(de265_get_bits_per_pixel) X(de265_get_chroma_format) \
  X(de265_get_image_colour_primaries) X(de265_get_image_full_range_flag) X(de265_get_image_height) \
  X(de265_get_image_matrix_coefficients) X(de265_get_image_plane) X(de265_get_image_width) X(de265_get_next_picture) \
  X(de265_get_warning) \
  X(de265_new_decoder) X(de265_push_NAL) \
  X(dav1d_close) X(dav1d_data_unref) X(dav1d_data_wrap) X(dav1d_default_settings) X(dav1d_get_picture) X(dav1d_open) \
  X(dav1d_picture_unref) X(dav1d_send_data)

// Declares THeifLib, the table type that heif_direct.h and heif_module.cpp name, from the same
// list the initializer expands.
PRAVIK_MODULE_TABLE(THeifLib, heif, PRAVIK_HEIF_FUNCTIONS)
