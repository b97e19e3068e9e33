// Crashes on purpose: the Wine wrapper must report this as a failure.
int main()
{
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return 0;
}
