#include "encoder/ogg_decode.h"

#include <opus/opus.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace ambrel::test {

namespace {

struct Reader {
    const std::string* bytes;
    std::size_t at = 0;
};

int read_cb(void* opaque, uint8_t* buf, int size) {
    auto* r = static_cast<Reader*>(opaque);
    std::size_t left = r->bytes->size() - r->at;
    if (left == 0) return AVERROR_EOF;
    std::size_t n = std::min<std::size_t>(left, static_cast<std::size_t>(size));
    std::memcpy(buf, r->bytes->data() + r->at, n);
    r->at += n;
    return static_cast<int>(n);
}

}  // namespace

Decoded decode_ogg_opus(const std::string& bytes) {
    Reader reader{&bytes};
    auto* buf = static_cast<unsigned char*>(av_malloc(4096));
    AVIOContext* io = avio_alloc_context(buf, 4096, 0, &reader, read_cb, nullptr, nullptr);
    AVFormatContext* fmt = avformat_alloc_context();
    fmt->pb = io;
    Decoded d;
    OpusDecoder* dec = nullptr;
    AVPacket* pkt = av_packet_alloc();
    std::string err;
    try {
        if (avformat_open_input(&fmt, nullptr, av_find_input_format("ogg"), nullptr) < 0)
            throw std::runtime_error("not an Ogg file");
        if (avformat_find_stream_info(fmt, nullptr) < 0) throw std::runtime_error("no stream info");
        if (fmt->nb_streams != 1) throw std::runtime_error("expected one stream");
        AVCodecParameters* par = fmt->streams[0]->codecpar;
        d.codec = avcodec_get_name(par->codec_id);
        d.channels = par->ch_layout.nb_channels;
        if (par->extradata_size < 19 || std::memcmp(par->extradata, "OpusHead", 8) != 0)
            throw std::runtime_error("no OpusHead");
        const uint8_t* h = par->extradata;
        int pre_skip48 = h[10] | (h[11] << 8);
        d.input_rate = static_cast<int>(h[12] | (h[13] << 8) | (h[14] << 16) | (static_cast<uint32_t>(h[15]) << 24));
        int e = 0;
        dec = opus_decoder_create(16000, 1, &e);
        if (e != OPUS_OK) throw std::runtime_error("opus_decoder_create failed");
        std::vector<float> all;
        std::vector<float> frame(5760);
        int64_t last_end = -1;  // end of the last packet, in the stream's time base
        AVRational tb = fmt->streams[0]->time_base;
        while (av_read_frame(fmt, pkt) >= 0) {
            int n = opus_decode_float(dec, pkt->data, pkt->size, frame.data(), 5760, 0);
            if (n < 0) throw std::runtime_error("a packet did not decode");
            all.insert(all.end(), frame.begin(), frame.begin() + n);
            if (pkt->pts != AV_NOPTS_VALUE) last_end = pkt->pts + pkt->duration;
            av_packet_unref(pkt);
        }
        std::size_t skip = static_cast<std::size_t>(pre_skip48 / 3);
        if (all.size() < skip) throw std::runtime_error("shorter than its pre-skip");
        d.samples.assign(all.begin() + static_cast<std::ptrdiff_t>(skip), all.end());
        // The demuxer's timestamps already count from after the pre-skip; the last page cuts the tail.
        if (last_end > 0) {
            auto keep = static_cast<std::size_t>(av_rescale_q(last_end, tb, AVRational{1, 16000}));
            if (keep < d.samples.size()) d.samples.resize(keep);
        }
    } catch (const std::exception& ex) {
        err = ex.what();
    }
    av_packet_free(&pkt);
    if (dec) opus_decoder_destroy(dec);
    avformat_close_input(&fmt);
    if (io) {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
    if (!err.empty()) throw std::runtime_error(err);
    return d;
}

double correlation(const std::vector<float>& a, const std::vector<float>& b, int lag) {
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        long j = static_cast<long>(i) + lag;
        if (j < 0 || j >= static_cast<long>(b.size())) continue;
        double x = a[i], y = b[static_cast<std::size_t>(j)];
        sa += x, sb += y, saa += x * x, sbb += y * y, sab += x * y, ++n;
    }
    if (n < 2) return 0;
    double cov = sab - sa * sb / static_cast<double>(n);
    double va = saa - sa * sa / static_cast<double>(n), vb = sbb - sb * sb / static_cast<double>(n);
    if (va <= 0 || vb <= 0) return 0;
    return cov / std::sqrt(va * vb);
}

double best_correlation(const std::vector<float>& a, const std::vector<float>& b, int max_lag, int* at) {
    double best = -2;
    for (int lag = -max_lag; lag <= max_lag; ++lag) {
        double c = correlation(a, b, lag);
        if (c > best) {
            best = c;
            if (at) *at = lag;
        }
    }
    return best;
}

}  // namespace ambrel::test
