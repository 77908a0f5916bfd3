// A shared library loaded by name for the life of one object.
#ifndef PELKO_PLATFORM_DYNAMIC_LIBRARY_H
#define PELKO_PLATFORM_DYNAMIC_LIBRARY_H

namespace pelko::platform {

class DynamicLibrary {
public:
    // Loads `name` through the system's loader (a name without '/' is
    // searched where the loader searches: LD_LIBRARY_PATH, the cache, the
    // system folders).
    explicit DynamicLibrary(const char* name);
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    // The address of an exported function, or null.
    void* Symbol(const char* name) const;

private:
    void* handle_;
};

}  // namespace pelko::platform

#endif
