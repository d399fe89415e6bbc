#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    // Headless always: no display, no sound card.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
#if defined(__SANITIZE_ADDRESS__)
    // llvmpipe's rasteriser threads crash LeakSanitizer's stop-the-world at exit after heavy drawing;
    // drawing on the calling thread gives the same pixels.
    setenv("LP_NUM_THREADS", "0", 0);
#endif
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
