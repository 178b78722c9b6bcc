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

    const std::string& getLibraryFolder() const { return m_libraryFolder; }
    const std::string& getLibraryFileName() const { return m_libraryFileName; }
    const std::string& getLibraryDrive() const { return m_libraryDrive; }
    const std::string& getHostFolder() const { return m_hostFolder; }
    const std::string& getHostFileName() const { return m_hostFileName; }

    // The path under which the configured file `name` is opened.
    std::string getAbsolutePath(const std::string& name) const;

    // getAbsolutePath of the single instance.
    static std::string absolutePath(const std::string& name) { return getInstance().getAbsolutePath(name); }

private:
    std::string m_libraryFolder;
    std::string m_libraryFileName;
    std::string m_libraryDrive;
    std::string m_hostFolder;
    std::string m_hostFileName;
};

#endif
