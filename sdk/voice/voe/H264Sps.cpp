#include "voice/voe/H264Sps.h"

namespace video {

namespace {

class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t length) : data_(data), bits_(length * 8) {}
    std::uint32_t bit() {
        if (at_ >= bits_) {
            ++at_;
            return 0;
        }
        const std::uint32_t b = (data_[at_ / 8] >> (7 - at_ % 8)) & 1;
        ++at_;
        return b;
    }
    std::uint32_t bits(int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | bit();
        return v;
    }
    void skip(std::size_t n) { at_ += n; }
    // Exp-Golomb; a read that starts at or past the end yields 0. Codes longer than 31 zero
    // bits cannot be a valid value and read as 0 past the end.
    std::uint32_t ue() {
        if (at_ >= bits_) return 0;
        int zeros = 0;
        while (bit() == 0) {
            if (at_ >= bits_ || ++zeros > 31) {
                at_ = bits_;
                return 0;
            }
        }
        return bits(zeros) + ((1u << zeros) - 1);
    }

private:
    const std::uint8_t* data_;
    std::size_t bits_;
    std::size_t at_ = 0;
};

}  // namespace

bool h264_parse_sps(const std::uint8_t* nal, std::size_t length, int* width, int* height) {
    if (!nal || length < 1 || (nal[0] & 0x1F) != 7) return false;
    BitReader r(nal, length);
    r.skip(8);
    const std::uint32_t profile = r.bits(8);
    r.skip(16);
    r.ue();  // seq_parameter_set_id
    if (profile == 100 || profile == 110 || profile == 122 || profile == 144) {
        if (r.ue() == 3) r.skip(1);
        r.ue();
        r.ue();
        r.skip(1);
        if (r.bit()) r.skip(8);
    }
    r.ue();  // log2_max_frame_num_minus4
    const std::uint32_t pocType = r.ue();
    if (pocType == 0) {
        r.ue();
    } else if (pocType == 1) {
        r.skip(1);
        r.ue();
        r.ue();
        const std::uint32_t cycle = r.ue();
        // Each offset is at least one bit: a cycle longer than the data stops at its end.
        for (std::uint32_t i = 0; i < cycle && i < length * 8; ++i) r.ue();
    }
    r.ue();  // max_num_ref_frames
    r.skip(1);
    const std::uint32_t w = r.ue();
    const std::uint32_t h = r.ue();
    // Sizes beyond what a level allows are no picture: the cast below would overflow.
    if (w >= 1024 || h >= 1024) return false;
    if (width) *width = static_cast<int>((w + 1) * 16);
    if (height) *height = static_cast<int>((h + 1) * 16);
    return true;
}

}  // namespace video
