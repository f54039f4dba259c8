#include "audio/pipewire/library.hpp"

namespace {

const PipeWireLibrary* load_system_library() {
    const auto* library = load_function_table<PipeWireLibrary>("libpipewire-0.3.so.0");
    if (library != nullptr) {
        // Once per process, before anything else of the library's.
        library->pw_init(nullptr, nullptr);
    }
    return library;
}

}  // namespace

const PipeWireLibrary* pipewire_library() {
    static const PipeWireLibrary* const library = load_system_library();
    return library;
}
