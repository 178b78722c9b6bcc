// Where the library and its host executable lie, and the rule that turns a
// configured file name into the path it is opened under.
#ifndef C_MODULEPATHS_H
#define C_MODULEPATHS_H

#include <string>

class C_ModulePaths
{
public:
    // The single instance, created on the first call from the module that
    // contains `module` (null: this library); later calls ignore it.
    static C_ModulePaths& getInstance(const void* module = nullptr);

    // Builds the fields from the two file names the system gave.
    C_ModulePaths(const std::string& libraryPath, const std::string& hostPath);

    const std::string& getLibraryFolder() const { return libraryFolder; }
    const std::string& getLibraryFileName() const { return libraryFileName; }
    const std::string& getLibraryDrive() const { return libraryDrive; }
    const std::string& getHostFolder() const { return hostFolder; }
    const std::string& getHostFileName() const { return hostFileName; }

    // The path under which the configured file `name` is opened.
    std::string getAbsolutePath(const std::string& name) const;

    // getAbsolutePath of the single instance.
    static std::string absolutePath(const std::string& name) { return getInstance().getAbsolutePath(name); }

private:
    std::string libraryFolder;
    std::string libraryFileName;
    std::string libraryDrive;
    std::string hostFolder;
    std::string hostFileName;
};

#endif
