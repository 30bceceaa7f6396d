#pragma once

/**
 * @brief Asks the X window @p window to close as a window manager does when its close button is
 * clicked (a WM_DELETE_WINDOW message); false when the message could not be sent.
 */
bool sendWindowClose(unsigned long window);
