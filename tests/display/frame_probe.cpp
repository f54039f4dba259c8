// Test-only program: draws one frame onto standard output as the program would, for a
// terminal size given on the command line instead of asked of a terminal.
//   frame_probe COLUMNS ROWS idle|miss|hit [COMBO PAD_INDEX]
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "display/renderer.hpp"

namespace {

class GivenSize final : public TerminalDevice {
  public:
    explicit GivenSize(TerminalSize size) : size_(size) {}
    Result<void, IoError> raw_input_on() override { return {}; }
    Result<void, IoError> raw_input_off() override { return {}; }
    Result<TerminalSize, IoError> terminal_size() override { return size_; }

  private:
    TerminalSize size_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: frame_probe COLUMNS ROWS idle|miss|hit [COMBO PAD_INDEX]\n", stderr);
        return 2;
    }
    GivenSize device({static_cast<std::uint16_t>(std::strtoul(argv[1], nullptr, 10)),
                      static_cast<std::uint16_t>(std::strtoul(argv[2], nullptr, 10))});
    ScreenState state;
    const std::string_view kind = argv[3];
    state.kind = kind == "hit"    ? ScreenKind::Hit
                 : kind == "miss" ? ScreenKind::Miss
                                  : ScreenKind::Idle;
    if (argc >= 6) {
        state.combo = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10));
        state.pad_index = std::strtoul(argv[5], nullptr, 10);
    }
    TerminalWriter writer;
    if (auto drawn = draw_screen(state, writer, device); !drawn) {
        std::fprintf(stderr, "frame_probe: %s\n", drawn.error().text().c_str());
        return 1;
    }
    return 0;
}
