#pragma once
// The stand-in's files: where its outputs may go, and the quad frame size a
// camera parameter file describes.
#include <cstdint>
#include <string>

// An output folder: one that exists, or one whose parent folder exists (it
// is made later); the folder that is to hold the new entries is tried by
// making a file in it and removing it at once. False, with the reason in
// *why, for anything else (a file in its place, a missing parent, a
// read-only place, a file system like /proc).
bool HostOutput_FolderUsable(const std::string& dir, std::string* why);
// An output file: its folder takes new files (tried as above) and the path
// is not a folder.
bool HostOutput_FileUsable(const std::string& path, std::string* why);
// Makes the output folder unless it exists; false with the reason.
bool HostOutput_MakeFolder(const std::string& dir, std::string* why);

// Prints "avmhost: cannot write PATH: WHY" and returns false when the
// output folder (or file) cannot take the command's output.
bool HostOutput_CheckFolder(const std::string& dir);
bool HostOutput_CheckFile(const std::string& path);

// The quad frame size (twice a camera picture's) that the camera parameter
// file "lut_config.krv" at path describes: its tail words, or the format's
// 1440 x 1152 for a file that ends before them. False, with the reason, for a
// file that cannot be read or is no camera parameter file.
bool CameraFile_QuadSize(const std::string& path, int32_t* width, int32_t* height, std::string* why);

// True when the frame of width x height is the quad frame the camera file
// describes; else prints why (the frame and the file named) and returns
// false.
bool CameraFile_CheckFrame(const std::string& cameraFile, const std::string& frame, int32_t width, int32_t height);
