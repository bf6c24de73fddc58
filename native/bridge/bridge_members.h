// Member declarations of KvoNativeMod for the bridge subsystem; included inside the class body.
CameraContext sample_camera_context();
void forward_camera_results();
