/*
 * Works out where the runtime finds and puts its files from a Settings value. default_settings
 * fills in the program directory, the user's data folder when there is one, and the download
 * source. model_file_path picks the folder the model lives in. The partial-download and lock paths
 * append a suffix to that result, so all three always share one folder.
 */
#include "model/runtime.h"

#include <system_error>

#include "base/paths.h"
#include "model/process.h"

namespace vl::model {

Settings default_settings() {
    Settings settings;
    settings.program_dir = program_directory();
    // With no user data directory, data_dir stays empty, and model_file_path then always answers
    // the program directory.
    if (const auto data = user_data_directory()) {
        settings.data_dir = *data / kDataFolderName;
    }
    settings.download_url =
        "https://huggingface.co/Qwen/Qwen2.5-1.5B-Instruct-GGUF/resolve/main/"
        "qwen2.5-1.5b-instruct-q4_k_m.gguf";
    return settings;
}

std::filesystem::path model_file_path(const Settings& settings) {
    std::filesystem::path beside = settings.program_dir / "models" / kModelFileName;
    std::error_code ec;
    // The error_code overload does not throw; an error counts as "not there", so the data folder
    // is chosen.
    if (settings.data_dir.empty() || std::filesystem::exists(beside, ec)) {
        return beside;
    }
    return settings.data_dir / "models" / kModelFileName;
}

std::filesystem::path model_partial_path(const Settings& settings) {
    std::filesystem::path path = model_file_path(settings);
    // += extends the file name itself ("model.gguf" becomes "model.gguf.part"), where / would add
    // a path component.
    path += ".part";
    return path;
}

std::filesystem::path model_lock_path(const Settings& settings) {
    std::filesystem::path path = model_file_path(settings);
    path += ".lock";
    return path;
}

std::filesystem::path model_server_program_path(const Settings& settings) {
    const std::filesystem::path beside = settings.program_dir / settings.model_server_name;
    std::error_code ec;
    if (std::filesystem::exists(beside, ec)) {
        return beside;
    }
    if (auto found = platform::find_on_path(settings.model_server_name)) {
        return *found;
    }
    // Falling back to a path that does not exist lets start_llama report it as ServerNotFound.
    return beside;
}

platform::ModelServerTask model_server_task(const Settings& settings) {
    return {settings.program_dir / platform::kModelServerLauncherName, settings.task_scheduler};
}

}  // namespace vl::model
