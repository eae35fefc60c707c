// Constants shared by several components.
#pragma once

namespace nrv {

// Wait limits and QVX file names shared by the console and driver code, used without an instance.
struct NrvConst {
  NrvConst() = delete;
  // Times EXEC_WAIT_INT gives the driver wait's budget: 50 * 10 = 500 looks.
  static constexpr int EXEC_WAIT_CNT = 50;
  static constexpr int EXEC_WAIT_INT = 10;
  static constexpr const char* INS_QVX_FILE_NAME = "InstQVX.exe";
  static constexpr const char* RM_QVX_FILE_NAME = "RmvQVX.exe";
  // Its appearance ends the install wait, so an old one is deleted first.
  static constexpr const char* INS_QVX_LOG_FILE_NAME = "nrv_devs_i.log";
  static constexpr const char* RM_QVX_LOG_FILE_NAME = "nrv_devs_r.log";
};

}  // namespace nrv
