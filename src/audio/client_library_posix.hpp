// The sound systems' client libraries are loaded when the program first wants one rather
// than at start-up: loading a library and its dependencies costs more than the rest of a
// short run, and a system without it simply lacks that sound system. Each library's header
// lists the functions its host calls (an X-macro over their names, which passes on whatever
// follows the macro it is given); this file turns such a list into a table of function
// pointers and loads it.
#pragma once

#include <memory>

// One member of a function table, named and typed as the library declares the function.
// The argument is a name being declared, which cannot be parenthesised.
#define THWACK_FUNCTION_MEMBER(name, ...) \
    decltype(&::name) name = nullptr;  // NOLINT(bugprone-macro-parentheses)

// Resolves the member `name` of `table` from `library`, as one link in a chain of && that
// starts with `true`.
#define THWACK_RESOLVE_FUNCTION(name, library, table) \
    &&resolve_function((library), (table).name, #name)

// The function `name` from `library` itself, null when it lacks it. Only the library opened
// is asked: a function of the same name elsewhere in the process is not that library's.
void* find_function(void* library, const char* name);

template <typename Function>
bool resolve_function(void* library, Function& slot, const char* name) {
    slot = reinterpret_cast<Function>(find_function(library, name));
    return slot != nullptr;
}

// The library named `soname`, opened for good; null when it cannot be loaded.
void* open_library(const char* soname);
void close_library(void* library);

// Loads `soname` and fills a Table from it with `Table::resolve(library)`, which says whether
// every function was found; null when the library or a function is missing. The table and
// the library are never freed.
template <typename Table>
const Table* load_function_table(const char* soname) {
    void* library = open_library(soname);
    if (library == nullptr) {
        return nullptr;
    }
    auto table = std::make_unique<Table>();
    if (!table->resolve(library)) {
        close_library(library);
        return nullptr;
    }
    return table.release();
}
