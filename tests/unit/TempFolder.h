// A temporary folder for one test, deleted with its content afterwards:
//     qvztest::TempFolder dir;
//     dir.write("lang/Language.ini", "[LANGUAGE]\nCurrent=fr_FR\n");
#ifndef QVZ_TEST_TEMPFOLDER_H
#define QVZ_TEST_TEMPFOLDER_H

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace qvztest {

// Makes a folder of its own under the system's temporary directory and removes it with everything
// in it when the object goes. `file` and `write` take names relative to that folder, while the
// static `read` and `list` take full paths, such as the one `write` returns. Copying is off
// because two owners would delete the same folder.
class TempFolder
{
public:
    TempFolder()
    {
        // mkdtemp replaces the six X in place, hence the writable buffer; `root` takes the name
        // only once the folder exists.
        std::string pattern = (std::filesystem::temp_directory_path() / "qvz-unit-XXXXXX").string();
        if (mkdtemp(&pattern[0]) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        root = pattern;
    }
    ~TempFolder()
    {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return root; }
    std::string file(const std::string& name) const { return root + "/" + name; }

    // Writes `content` to `name`, creating the folders on the way.
    std::string write(const std::string& name, const std::string& content) const
    {
        const std::string path = file(name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out)
            throw std::runtime_error("cannot write " + path);
        return path;
    }

    static std::string read(const std::string& path)
    {
        // A file that cannot be opened reads as an empty string.
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // The names in `folder`, sorted.
    static std::vector<std::string> list(const std::string& folder)
    {
        std::vector<std::string> names;
        // A missing or unreadable folder gives an empty list instead of an exception.
        std::error_code error;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            names.push_back(it->path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string root;
};

} // namespace qvztest

#endif
