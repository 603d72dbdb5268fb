#pragma once

// A shared library opened the first time it is needed. Every library a program links is loaded,
// relocated and initialised before main(), used or not, and that is most of the time a Qt
// program takes to start: one needed only now and then waits until then. Free of Qt, for the
// command front too.

#include <dlfcn.h>

#include <optional>

class LazyLibrary {
public:
    // soname: the name the library is installed under ("libcanberra.so.0").
    explicit LazyLibrary(const char* soname) : m_soname(soname) {}

    // Points function at the library's function of that name; false when the library or the
    // function is missing. The library stays open for good: what it hands out stays valid.
    template <typename Function> bool resolve(Function*& function, const char* name) {
        if (!m_tried) {
            m_tried = true;
            m_handle = ::dlopen(m_soname, RTLD_NOW | RTLD_LOCAL);
        }
        function = m_handle ? reinterpret_cast<Function*>(::dlsym(m_handle, name)) : nullptr;
        return function != nullptr;
    }

    // The table of functions fill() points at the library's, resolved once per table type;
    // null when the library or any of them is missing (or fill() says no for another reason).
    template <typename Table>
    static const Table* load(const char* soname, bool (*fill)(LazyLibrary&, Table&)) {
        static const std::optional<Table> loaded = [&]() -> std::optional<Table> {
            LazyLibrary library(soname);
            Table table;
            if (fill(library, table))
                return table;
            return std::nullopt;
        }();
        return loaded ? &*loaded : nullptr;
    }

private:
    const char* m_soname;
    void* m_handle = nullptr;
    bool m_tried = false;
};

// Points the table's member of a function's own name at that function of the library.
#define POMARI_RESOLVE(library, table, function) (library).resolve((table).function, #function)
