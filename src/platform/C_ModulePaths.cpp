#include "C_ModulePaths.h"

#include "Platform.h"

#include <filesystem>
#include <new>
#include <system_error>

namespace {

// The system's file names hold at most 1023 characters.
const std::string::size_type kMaxModulePath = 1023;

// Names the folder of QVZIZUdad.ini and LogQVZIZUdad.xml, so that one
// installed library serves hosts with settings of their own. Only the
// settings move: the libraries they name are still looked for beside this
// one. The settings name libraries the process loads, so a privileged
// process ignores the variable.
const char* const kSettingsFolderVariable = "QVZIZUDAD_CONFIG_DIR";

// The folder `setting` names, absolute, ending with "/"; empty for an empty
// setting, or one that cannot be made absolute (the current folder is gone).
std::string settingsFolderFrom(const std::string& setting)
{
    if (setting.empty())
        return std::string();
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::absolute(setting, error);
    if (error)
    {
        qvz::platform::debugOutput(std::string("QVZIZUdad: ") + kSettingsFolderVariable + "=" + setting +
                                   " is not used, the current folder is unknown: " + error.message() +
                                   "\n");
        return std::string();
    }
    std::string text = folder.lexically_normal().string();
    if (text.back() != '/')
        text += '/';
    return text;
}

bool isSeparator(char c)
{
    return c == '\\' || c == '/';
}

} // namespace

C_ModulePaths& C_ModulePaths::getInstance(const void* module)
{
    return qvz::platform::lastingInstance<C_ModulePaths>([module](void* storage) {
        return new (storage) C_ModulePaths(qvz::platform::moduleFileName(module), qvz::platform::executableFileName(),
                                           qvz::platform::secureEnvironment(kSettingsFolderVariable));
    });
}

C_ModulePaths::C_ModulePaths(const std::string& libraryPathIn, const std::string& hostPathIn,
                             const std::string& settingsFolderSetting)
    : settingsFolder(settingsFolderFrom(settingsFolderSetting))
{
    const std::string libraryPath = libraryPathIn.substr(0, kMaxModulePath);
    const std::string hostPath = hostPathIn.substr(0, kMaxModulePath);

    const std::string::size_type last = libraryPath.find_last_of("\\/");
    const std::string::size_type first = libraryPath.find_first_of("\\/");
    // A drive path (D:\A\x.dll) gives folder, file and drive; a POSIX path
    // (/usr/lib/x.so) gives folder and file with an empty drive. Any other
    // form, a network path (\\server\share\x.dll, //server/x.so) among them,
    // leaves the three library fields empty.
    const bool drivePath = last != std::string::npos && first == 2;
    const bool posixPath = last != std::string::npos && first == 0 && libraryPath[0] == '/' &&
                           !(libraryPath.size() > 1 && isSeparator(libraryPath[1]));
    if (drivePath || posixPath)
    {
        libraryFolder = libraryPath.substr(0, last + 1);
        libraryFileName = libraryPath.substr(last + 1);
        if (drivePath)
            libraryDrive = libraryPath.substr(0, 2);
    }

    const std::string::size_type hostLast = hostPath.find_last_of("\\/");
    if (hostLast != std::string::npos)
    {
        hostFolder = hostPath.substr(0, hostLast + 1);
        hostFileName = hostPath.substr(hostLast + 1);
    }
}

std::string C_ModulePaths::getAbsolutePath(const std::string& name) const
{
    if (name.empty())
        return std::string();
    if (name[0] == '/')
        return name;
    if (name[0] == '.')
        return libraryFolder + name;
    if (name[0] == '\\')
        return libraryDrive + name;
    if (name.size() > 2 && name[1] == ':' && name[2] == '\\')
        return name;
    return libraryFolder + name;
}

std::string C_ModulePaths::getSettingsPath(const std::string& name) const
{
    return settingsFolder.empty() ? getAbsolutePath(name) : settingsFolder + name;
}
