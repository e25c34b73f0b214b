// FFmpeg's functions are reached through stubs that load their library on the first call. The
// first call of a function must arrive as its caller made it, in every kind of register and on
// the stack, and return what the function returns. Each test runs in a process of its own, so
// these are the first calls of their functions there.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace vx {
namespace {

TEST(FfmpegFirstCall, ArgumentsArriveAsTheCallerPassedThem) {
    // A double (xmm0) beside an integer.
    const AVRational rate = av_d2q(29.97, 100000);
    EXPECT_EQ(rate.num, 2997);
    EXPECT_EQ(rate.den, 100);
    // Structures in integer registers, a 64-bit result.
    EXPECT_EQ(av_rescale_q(5 * 90000, AVRational{1, 90000}, AVRational{1, 1000}), 5000);
    // Pointers and a written string.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    ASSERT_EQ(av_strerror(AVERROR(ENOENT), text, sizeof text), 0);
    EXPECT_EQ(std::string(text), "No such file or directory");
    // Integers and a double mixed.
    AVCodecContext* context = avcodec_alloc_context3(nullptr);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(av_opt_set_double(context, "qcomp", 0.25, 0), 0);
    EXPECT_EQ(context->qcompress, 0.25f);
    EXPECT_EQ(av_opt_set_int(context, "g", 24, 0), 0);
    EXPECT_EQ(context->gop_size, 24);
    avcodec_free_context(&context);
    EXPECT_EQ(context, nullptr);
}

// Eleven arguments: five of them on the stack, behind the return address.
TEST(FfmpegFirstCall, ArgumentsOnTheStackArriveWhole) {
    AVFrame* source = av_frame_alloc();
    ASSERT_NE(source, nullptr);
    source->format = AV_PIX_FMT_GRAY8;
    source->width = 64;
    source->height = 48;
    ASSERT_EQ(av_frame_get_buffer(source, 0), 0);
    for (int y = 0; y < source->height; ++y)
        for (int x = 0; x < source->width; ++x)
            source->data[0][y * source->linesize[0] + x] = uint8_t(x < 32 ? 40 : 200);
    SwsContext* scale = sws_getCachedContext(nullptr, 64, 48, AV_PIX_FMT_GRAY8, 16, 12,
                                             AV_PIX_FMT_GRAY8, SWS_AREA, nullptr, nullptr, nullptr);
    ASSERT_NE(scale, nullptr);
    uint8_t picture[16 * 12] = {};
    uint8_t* planes[4] = {picture, nullptr, nullptr, nullptr};
    const int strides[4] = {16, 0, 0, 0};
    EXPECT_EQ(sws_scale(scale, source->data, source->linesize, 0, 48, planes, strides), 12);
    // The left half dark, the right light, at a quarter of the size.
    EXPECT_NEAR(picture[5 * 16 + 2], 40, 2);
    EXPECT_NEAR(picture[5 * 16 + 13], 200, 2);
    sws_freeContext(scale);
    av_frame_free(&source);
}

}  // namespace
}  // namespace vx
