#pragma once
// One emotion set: what kind of faces it holds (0 emoji characters, 1 picture faces entered
// as escape text, 2 animated faces sent as a message extension), the rows and columns of a
// page, and the faces. Main thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class VelkEmotionManager {
public:
    enum : std::uint64_t { kEmoji = 0, kPicture = 1, kAnimated = 2 };

    static std::shared_ptr<VelkEmotionManager> initWithType(std::uint64_t type, std::int64_t row, std::int64_t col,
                                                            std::vector<std::string> emotions) {
        auto m = std::make_shared<VelkEmotionManager>();
        m->emotionType = type;
        m->emotionRow = row;
        m->emotionCol = col;
        m->emotions = std::move(emotions);
        return m;
    }

    std::uint64_t emotionType = kEmoji;
    std::int64_t emotionRow = 0;
    std::int64_t emotionCol = 0;
    std::vector<std::string> emotions;
};
