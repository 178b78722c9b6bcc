// Where the library and its host executable lie, the rule that turns a
// configured file name into the path it is opened under, and the folder the
// settings files are read from.
#ifndef C_MODULEPATHS_H
#define C_MODULEPATHS_H

#include <string>

class C_ModulePaths
{
public:
    // The single instance, created on the first call from the module that
    // contains `module` (null: this library) and the settings folder named by
    // QVZIZUDAD_CONFIG_DIR; later calls ignore it.
    static C_ModulePaths& getInstance(const void* module = nullptr);

    // Builds the fields from the two file names the system gave and the
    // settings folder asked for: empty for the library's folder; a relative
    // one is taken from the current folder, now.
    C_ModulePaths(const std::string& libraryPath, const std::string& hostPath,
                  const std::string& settingsFolderSetting = std::string());

    const std::string& getLibraryFolder() const { return libraryFolder; }
    const std::string& getLibraryFileName() const { return libraryFileName; }
    const std::string& getLibraryDrive() const { return libraryDrive; }
    const std::string& getHostFolder() const { return hostFolder; }
    const std::string& getHostFileName() const { return hostFileName; }
    // Empty when the settings files lie in the library's folder; else ends with "/".
    const std::string& getSettingsFolder() const { return settingsFolder; }

    // The path under which the configured file `name` is opened.
    std::string getAbsolutePath(const std::string& name) const;

    // The path of the settings file `name` (QVZIZUdad.ini, LogQVZIZUdad.xml):
    // in the settings folder when one is set, else as getAbsolutePath has it.
    std::string getSettingsPath(const std::string& name) const;

    // getAbsolutePath and getSettingsPath of the single instance.
    static std::string absolutePath(const std::string& name) { return getInstance().getAbsolutePath(name); }
    static std::string settingsPath(const std::string& name) { return getInstance().getSettingsPath(name); }

private:
    std::string libraryFolder;
    std::string libraryFileName;
    std::string libraryDrive;
    std::string hostFolder;
    std::string hostFileName;
    std::string settingsFolder;
};

#endif
