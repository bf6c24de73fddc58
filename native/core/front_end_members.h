// Member declarations of KvoNativeMod for the front-end automation; included inside the class body.
void run_front_end_automation();
