#include "privacy/case_fold.h"

#include <array>
#include <cstdint>
#include <vector>

namespace vl::privacy::unicode {
namespace {

struct Fold {
    char32_t from;
    const char* to;
};

constexpr Fold kFolds[] = {
#include "privacy/case_fold_table.inc"
};

// Two-level index of kFolds: blocks of 128 code points, each with the position in kFolds + 1
// of every code point that folds (0 for one that does not). Blocks without a fold share the
// empty block 0.
class FoldIndex {
  public:
    static constexpr unsigned kBlockBits = 7;
    static constexpr char32_t kBlockSize = char32_t{1} << kBlockBits;

    FoldIndex() {
        const char32_t last = kFolds[std::size(kFolds) - 1].from;
        top_.assign((last >> kBlockBits) + 1, 0);
        blocks_.assign(kBlockSize, 0);  // block 0: nothing folds
        for (std::size_t i = 0; i < std::size(kFolds); ++i) {
            const char32_t c = kFolds[i].from;
            std::uint16_t& block = top_[c >> kBlockBits];
            if (block == 0) {
                block = static_cast<std::uint16_t>(blocks_.size() / kBlockSize);
                blocks_.resize(blocks_.size() + kBlockSize, 0);
            }
            blocks_[block * kBlockSize + (c & (kBlockSize - 1))] =
                static_cast<std::uint16_t>(i + 1);
        }
    }

    std::string_view find(char32_t c) const {
        const std::size_t top = c >> kBlockBits;
        if (top >= top_.size()) {
            return {};
        }
        const std::uint16_t entry = blocks_[top_[top] * kBlockSize + (c & (kBlockSize - 1))];
        return entry == 0 ? std::string_view() : std::string_view(kFolds[entry - 1].to);
    }

  private:
    std::vector<std::uint16_t> top_;
    std::vector<std::uint16_t> blocks_;
};

}  // namespace

std::string_view case_fold(char32_t c) {
    static const FoldIndex& index = *new FoldIndex();
    return index.find(c);
}

}  // namespace vl::privacy::unicode
