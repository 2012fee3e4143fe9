#include "encoder/ogg_opus.h"

#include <stdexcept>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace ambrel {

namespace {

std::string av_error(const char* what, int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_make_error_string(buf, sizeof buf, code);
    return std::string(what) + ": " + buf;
}

void check(int code, const char* what) {
    if (code < 0) throw std::runtime_error(av_error(what, code));
}

class OggOpusWriter final : public SampleWriter {
public:
    OggOpusWriter() {
        // The libraries' own messages would land on the terminal or in the error file.
        av_log_set_level(AV_LOG_QUIET);
        try {
            setup();
        } catch (...) {
            release();
            throw;
        }
    }
    ~OggOpusWriter() override { release(); }
    OggOpusWriter(const OggOpusWriter&) = delete;
    OggOpusWriter& operator=(const OggOpusWriter&) = delete;

    void write(const float* samples, std::size_t n) override {
        pending_.insert(pending_.end(), samples, samples + n);
        std::size_t at = 0;
        while (pending_.size() - at >= frame_size_) {
            encode(pending_.data() + at, frame_size_);
            at += frame_size_;
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    }

    std::string close() override {
        if (!pending_.empty()) {
            std::size_t n = pending_.size();
            if (!(codec_->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) {
                pending_.resize(frame_size_, 0.0f);
                n = frame_size_;
            }
            encode(pending_.data(), n);
            pending_.clear();
        }
        check(avcodec_send_frame(enc_, nullptr), "flushing the encoder");
        drain();
        check(av_write_trailer(fmt_), "closing the container");
        avio_flush(fmt_->pb);
        return std::move(data_);
    }

private:
    static int write_cb(void* opaque, uint8_t* buf, int size) {
        static_cast<OggOpusWriter*>(opaque)->data_.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(size));
        return size;
    }

    void setup() {
        codec_ = avcodec_find_encoder_by_name("libopus");
        if (!codec_) throw std::runtime_error("the libopus encoder is not available");
        enc_ = avcodec_alloc_context3(codec_);
        if (!enc_) throw std::runtime_error("out of memory for the encoder");
        enc_->sample_rate = OPUS_RATE;
        enc_->sample_fmt = AV_SAMPLE_FMT_FLT;
        enc_->bit_rate = OPUS_BITRATE;
        enc_->time_base = AVRational{1, OPUS_RATE};
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        check(av_channel_layout_copy(&enc_->ch_layout, &mono), "setting the channel layout");
        check(avformat_alloc_output_context2(&fmt_, nullptr, "ogg", nullptr), "making the Ogg container");
        if (fmt_->oformat->flags & AVFMT_GLOBALHEADER) enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(enc_, codec_, nullptr), "opening the encoder");
        frame_size_ = enc_->frame_size > 0 ? static_cast<std::size_t>(enc_->frame_size) : 320;

        constexpr int IO_BUF = 4096;
        auto* buf = static_cast<unsigned char*>(av_malloc(IO_BUF));
        if (!buf) throw std::runtime_error("out of memory for the container");
        io_ = avio_alloc_context(buf, IO_BUF, 1, this, nullptr, &OggOpusWriter::write_cb, nullptr);
        if (!io_) {
            av_free(buf);
            throw std::runtime_error("out of memory for the container");
        }
        fmt_->pb = io_;
        fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;
        st_ = avformat_new_stream(fmt_, nullptr);
        if (!st_) throw std::runtime_error("cannot add the Opus stream");
        check(avcodec_parameters_from_context(st_->codecpar, enc_), "describing the Opus stream");
        st_->time_base = enc_->time_base;
        check(avformat_write_header(fmt_, nullptr), "writing the Ogg header");
        frame_ = av_frame_alloc();
        pkt_ = av_packet_alloc();
        if (!frame_ || !pkt_) throw std::runtime_error("out of memory for the encoder");
    }

    void encode(const float* x, std::size_t n) {
        av_frame_unref(frame_);
        frame_->nb_samples = static_cast<int>(n);
        frame_->format = AV_SAMPLE_FMT_FLT;
        frame_->sample_rate = OPUS_RATE;
        check(av_channel_layout_copy(&frame_->ch_layout, &enc_->ch_layout), "setting the frame layout");
        check(av_frame_get_buffer(frame_, 0), "making a frame");
        auto* dst = reinterpret_cast<float*>(frame_->data[0]);
        for (std::size_t i = 0; i < n; ++i) dst[i] = x[i];
        frame_->pts = fed_;
        fed_ += static_cast<std::int64_t>(n);
        check(avcodec_send_frame(enc_, frame_), "encoding");
        drain();
    }

    void drain() {
        for (;;) {
            int r = avcodec_receive_packet(enc_, pkt_);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            check(r, "encoding");
            av_packet_rescale_ts(pkt_, enc_->time_base, st_->time_base);
            pkt_->stream_index = st_->index;
            int w = av_write_frame(fmt_, pkt_);
            av_packet_unref(pkt_);
            check(w, "writing to the container");
        }
    }

    void release() {
        av_frame_free(&frame_);
        av_packet_free(&pkt_);
        avcodec_free_context(&enc_);
        if (io_) {
            av_freep(&io_->buffer);
            avio_context_free(&io_);
        }
        if (fmt_) {
            fmt_->pb = nullptr;
            avformat_free_context(fmt_);
            fmt_ = nullptr;
        }
    }

    const AVCodec* codec_ = nullptr;
    AVCodecContext* enc_ = nullptr;
    AVFormatContext* fmt_ = nullptr;
    AVIOContext* io_ = nullptr;
    AVStream* st_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* pkt_ = nullptr;
    std::size_t frame_size_ = 320;
    std::int64_t fed_ = 0;
    std::vector<float> pending_;
    std::string data_;
};

}  // namespace

std::unique_ptr<SampleWriter> make_ogg_opus_writer() { return std::make_unique<OggOpusWriter>(); }

}  // namespace ambrel
