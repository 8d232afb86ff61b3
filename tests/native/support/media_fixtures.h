#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Small media files made by the real ffmpeg from its synthetic sources, and
// the other helpers the media suites share: temporary folders, environment
// overrides and stand-in tools for the cases a real tool cannot show.
namespace zorv::test {

enum class MediaFixture {
    H264Aac,     // MP4, H.264 video and AAC audio, 1 s
    H264Silent,  // MP4, H.264 video only, 1 s
    H264Mp3,     // Matroska, H.264 video and MP3 audio, 1 s
    Mpeg4Avi,    // AVI, MPEG-4 Part 2 video, 1 s
    AudioOnly,   // M4A, AAC audio only, 1 s
    Empty,       // a 0-byte file named like an MP4
};

// The fixture's path; each is generated the first time a process asks for it
// and removed when the process ends.
std::filesystem::path media_fixture(MediaFixture fixture);

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    std::filesystem::path const& path() const { return m_path; }
    std::filesystem::path operator/(std::string const& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// Sets (or with no value, unsets) an environment variable for a scope and
// puts the earlier state back afterwards.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> const& value);
    ~ScopedEnv();
    ScopedEnv(ScopedEnv const&) = delete;
    ScopedEnv& operator=(ScopedEnv const&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_previous;
};

// Writes an executable /bin/sh script with the given body into the folder.
std::filesystem::path write_fake_tool(std::filesystem::path const& folder, std::string const& name, std::string const& body);

std::string read_file(std::filesystem::path const& path);

}
