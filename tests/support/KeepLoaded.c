/* Preloaded into the sanitized program's start by ./test.sh: a library loaded at run time stays
 * loaded until the process ends. The leak check names a block by the library that made it, and cannot
 * once that library is gone: the GL driver, unloaded when the program's end releases its EGL
 * display, would leave blocks of its own that no suppression could then match. */
int dlclose(void* handle)
{
    (void)handle;
    return 0;
}
