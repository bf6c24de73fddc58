// Member declarations of KvoNativeMod for the crash-context log; included inside the class body.
void install_crash_context_logger(const RC::StringType& runtime_directory);
// Removes the fault observer if one is registered (the destructor's step).
void remove_crash_context_logger();
