/* Writes a HEIC whose colours an nclx box describes, with libheif: Debian 12's heif-enc
 * takes the nclx options but writes unspecified primaries and transfer (AVIF) or leaves the
 * box out (HEIC, for another system's decoder). Reads a binary PPM.
 * Build and run: cc -O2 MakeNclxHeic.c $(pkg-config --cflags --libs libheif) -o make-nclx-heic
 *                ./make-nclx-heic in.ppm out.heic PRIMARIES TRANSFER MATRIX */
#include <libheif/heif.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    FILE* in;
    int width, height, maxval, stride, y;
    struct heif_context* context;
    struct heif_encoder* encoder;
    struct heif_image* image;
    struct heif_encoding_options* options;
    struct heif_color_profile_nclx* nclx;
    uint8_t* plane;
    if (argc != 6 || (in = fopen(argv[1], "rb")) == NULL) return 2;
    if (fscanf(in, "P6 %d %d %d", &width, &height, &maxval) != 3 || maxval != 255) return 2;
    fgetc(in);
    heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, width, height, 8);
    plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (y = 0; y < height; ++y)
        if (fread(plane + (size_t)y * stride, 3, (size_t)width, in) != (size_t)width) return 2;
    fclose(in);
    nclx = heif_nclx_color_profile_alloc();
    nclx->color_primaries = (enum heif_color_primaries)atoi(argv[3]);
    nclx->transfer_characteristics = (enum heif_transfer_characteristics)atoi(argv[4]);
    nclx->matrix_coefficients = (enum heif_matrix_coefficients)atoi(argv[5]);
    nclx->full_range_flag = 1;
    heif_image_set_nclx_color_profile(image, nclx);
    context = heif_context_alloc();
    heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder);
    heif_encoder_set_lossy_quality(encoder, 90);
    options = heif_encoding_options_alloc();
    options->output_nclx_profile = nclx;
    options->macOS_compatibility_workaround_no_nclx_profile = 0;
    if (heif_context_encode_image(context, image, encoder, options, NULL).code != heif_error_Ok ||
        heif_context_write_to_file(context, argv[2]).code != heif_error_Ok)
        return 1;
    heif_encoding_options_free(options);
    heif_nclx_color_profile_free(nclx);
    heif_encoder_release(encoder);
    heif_image_release(image);
    heif_context_free(context);
    return 0;
}
