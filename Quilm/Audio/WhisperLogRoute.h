#pragma once

/**
 * @brief Sends whisper.cpp's own messages (speech recogniser and voice detector alike) to the
 * recogniser's log category: errors as warnings, the rest at debug level. Installing it more than
 * once does nothing.
 */
namespace WhisperLogRoute {
void install();
}
