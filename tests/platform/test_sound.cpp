// The sound player on SDL's real audio (its dummy driver counts as a device):
// a sound opens a device, and once it has ended nothing of SDL's audio stays
// running; where no device opens, SDL's audio is stopped at once and the
// player stays silent, and where there is no audio output at all SDL is not
// loaded. The silent cases come last: silence is for good.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/seam.h"
#include "platform/sound.h"

namespace {

constexpr DWORD QUIET_LIMIT_MS = 30000; // a sound, its few seconds' grace, and a loaded machine

// Names of this process's threads that SDL started.
std::vector<std::string> sdl_threads() {
    std::vector<std::string> names;
    DIR *dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return names;
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("SDL", 0) == 0)
            names.push_back(name);
    }
    closedir(dir);
    return names;
}

class sound_test : public ::testing::Test {
  protected:
    void SetUp() override {
        platform_set_root(std::string(CUPTALLY_SOURCE_DIR) + "/assets");
    }
};

TEST_F(sound_test, a_sound_plays_on_a_device_that_is_released_once_it_has_ended) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    int opened = platform_sound_devices_opened();
    testing::internal::CaptureStderr();
    EXPECT_EQ(sndPlaySoundW(u"\\Windows\\Infbeg.wav", SND_ASYNC), TRUE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "sound: \\Windows\\Infbeg.wav\n");
    ASSERT_TRUE(platform_sound_wait_quiet(QUIET_LIMIT_MS));
    EXPECT_EQ(platform_sound_devices_opened(), opened + 1);
    EXPECT_EQ(sdl_threads(), std::vector<std::string>());

    // The next sound starts the audio again.
    EXPECT_EQ(sndPlaySoundW(u"\\Sounds\\cash.wav", SND_ASYNC), TRUE);
    ASSERT_TRUE(platform_sound_wait_quiet(QUIET_LIMIT_MS));
    EXPECT_EQ(platform_sound_devices_opened(), opened + 2);
    EXPECT_EQ(sdl_threads(), std::vector<std::string>());
}

TEST_F(sound_test, a_file_that_is_no_sound_leaves_nothing_running) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    int opened = platform_sound_devices_opened();
    EXPECT_EQ(sndPlaySoundW(u"\\My Documents\\Cuptally\\config.txt", SND_ASYNC), TRUE);
    ASSERT_TRUE(platform_sound_wait_quiet(QUIET_LIMIT_MS));
    EXPECT_EQ(platform_sound_devices_opened(), opened);
    EXPECT_EQ(sdl_threads(), std::vector<std::string>());
}

bool sdl_mapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libSDL2") != std::string::npos)
            return true;
    return false;
}

// A machine with no audio output at all (no driver named, no ALSA playback
// device, no sound server's socket) is silent without loading SDL and the
// many libraries it brings.
TEST_F(sound_test, without_any_audio_output_sdl_is_not_even_loaded) {
    DIR *snd = opendir("/dev/snd");
    bool playback = false;
    while (snd != nullptr && !playback) {
        dirent *e = readdir(snd);
        if (e == nullptr)
            break;
        std::string name = e->d_name;
        playback = name.rfind("pcmC", 0) == 0 && name.back() == 'p';
    }
    if (snd != nullptr)
        closedir(snd);
    if (playback || access("/run/pulse/native", F_OK) == 0)
        GTEST_SKIP() << "this machine has an audio output";
    std::string runtime = std::string(CUPTALLY_BINARY_DIR) + "/sound-test-runtime";
    mkdir(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("PULSE_SERVER");
    bool mapped_before = sdl_mapped();
    int opened = platform_sound_devices_opened();
    EXPECT_EQ(sndPlaySoundW(u"\\Windows\\Infbeg.wav", SND_ASYNC), TRUE);
    ASSERT_TRUE(platform_sound_wait_quiet(QUIET_LIMIT_MS));
    EXPECT_EQ(platform_sound_devices_opened(), opened);
    EXPECT_EQ(sdl_threads(), std::vector<std::string>());
    if (!mapped_before) {
        EXPECT_FALSE(sdl_mapped());
    }
    rmdir(runtime.c_str());
}

// ALSA with a configuration that names no device: SDL's ALSA driver starts
// (and with it its thread that watches for devices), but no device opens,
// and ALSA says nothing of it on standard error.
TEST_F(sound_test, without_a_device_the_audio_stops_at_once_and_stays_silent) {
    std::string config = std::string(CUPTALLY_BINARY_DIR) + "/sound-test-empty-alsa.conf";
    std::ofstream(config) << "\n";
    setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    setenv("SDL_AUDIODRIVER", "alsa", 1);
    int opened = platform_sound_devices_opened();
    // ALSA's own complaints stay off standard error (the journal of a
    // service); the player says once why it is silent.
    testing::internal::CaptureStderr();
    EXPECT_EQ(sndPlaySoundW(u"\\Windows\\Infbeg.wav", SND_ASYNC), TRUE);
    ASSERT_TRUE(platform_sound_wait_quiet(QUIET_LIMIT_MS));
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("ALSA lib"), std::string::npos) << said;
    EXPECT_EQ(said.rfind("sound: \\Windows\\Infbeg.wav\nsound: no audio", 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
    EXPECT_EQ(platform_sound_devices_opened(), opened);
    EXPECT_EQ(sdl_threads(), std::vector<std::string>());
    // Later sounds are still announced, and nothing is started for them.
    testing::internal::CaptureStderr();
    EXPECT_EQ(sndPlaySoundW(u"\\Sounds\\cash.wav", SND_ASYNC), TRUE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "sound: \\Sounds\\cash.wav\n");
    ASSERT_TRUE(platform_sound_wait_quiet(QUIET_LIMIT_MS));
    EXPECT_EQ(sdl_threads(), std::vector<std::string>());
    unsetenv("ALSA_CONFIG_PATH");
    unlink(config.c_str());
}

} // namespace
