// The install layout contract as the program carries it: every product path
// per platform, the temporary-sibling name patterns, the installer's recovery
// evidence, the install/uninstall fences and the renames from the earlier
// product name. Rows are looked up in this order, first match wins.

#include "provision/contract.h"

namespace quillmere::provision::contract_detail {

// Identifiers baked into the stored text: bundle id app.quillmere.desktop,
// earlier bundle id app.quillmere-hollowbay.desktop, daemon id
// app.quillmere.agentd. The Linux fences and recovery folder sit in /var/tmp,
// the Linux counterpart of the persistent shared temporary folder. The Linux
// rows add the launcher entry and its icons, and the staging and set-aside
// siblings of a move into ~/Applications (after the other patterns, so every
// earlier row keeps its place).
extern char const* const kContractText;
// Holds the whole contract as one JSON string, which contract() turns into the typed rows that the
// accessors resolve, so a slip in the text surfaces when the program runs rather than when it is
// built. Order carries meaning when a role has several rows: the 32x32 icon stands before the
// 16x16 one, so a launcher_icon lookup yields 32x32. Paths are stored with forward slashes and
// relative to their root unless that root is "absolute", and {uid} in a leaf is filled in on
// lookup. The extern declaration above gives this const pointer external linkage, which a
// namespace-scope const otherwise lacks.
char const* const kContractText = R"CONTRACT({
"schema_version": 3,
"copy": {
 "remove_button": "Remove (keeps your data)",
 "remove_heading": "Remove Quillmere and keep your data?",
 "remove_body": "The app, background service, integrations, and skill registrations will be removed. Your ORviks, messages, contacts, identity, backups, and Quillmere preferences stay on this device.",
 "erase_button": "Erase everything",
 "erase_heading": "Erase everything on this device?",
 "erase_body": "Every local ORvik, message, contact, identity, backup, app setting, and runtime component will be permanently removed. This cannot be undone."
},
"paths": [
 {"id":"desktop_presence_marker","platform":"all","root":"home_or_temp","path":".quillmere-desktop-present","action":"remove_file","role":"presence_marker"},
 {"id":"desktop_autostart_login_item_macos","platform":"macos","root":"home","path":"Library/LaunchAgents/app.quillmere.desktop.plist","action":"remove_file","role":"autostart_login_item","service_label":"app.quillmere.desktop","service_manager":"launchd_user"},
 {"id":"desktop_autostart_login_item_linux","platform":"linux","root":"xdg_config","path":"autostart/app.quillmere.desktop.desktop","action":"remove_file","role":"autostart_login_item"},
 {"id":"desktop_launcher_entry_linux","platform":"linux","root":"xdg_data","path":"applications/app.quillmere.desktop.desktop","action":"remove_file","role":"launcher_entry"},
 {"id":"desktop_launcher_icon_linux","platform":"linux","root":"xdg_data","path":"icons/hicolor/32x32/apps/app.quillmere.desktop.png","action":"remove_file","role":"launcher_icon"},
 {"id":"desktop_launcher_icon_16_linux","platform":"linux","root":"xdg_data","path":"icons/hicolor/16x16/apps/app.quillmere.desktop.png","action":"remove_file","role":"launcher_icon"},
 {"id":"desktop_launcher_icon_48_linux","platform":"linux","root":"xdg_data","path":"icons/hicolor/48x48/apps/app.quillmere.desktop.png","action":"remove_file","role":"launcher_icon"},
 {"id":"desktop_launcher_icon_64_linux","platform":"linux","root":"xdg_data","path":"icons/hicolor/64x64/apps/app.quillmere.desktop.png","action":"remove_file","role":"launcher_icon"},
 {"id":"desktop_launcher_icon_128_linux","platform":"linux","root":"xdg_data","path":"icons/hicolor/128x128/apps/app.quillmere.desktop.png","action":"remove_file","role":"launcher_icon"},
 {"id":"desktop_launcher_icon_256_linux","platform":"linux","root":"xdg_data","path":"icons/hicolor/256x256/apps/app.quillmere.desktop.png","action":"remove_file","role":"launcher_icon"},
 {"id":"managed_agentd_macos","platform":"macos","root":"home","path":".local/bin/quillmere-agentd","action":"remove_file","role":"current_runtime","producer_field":"agentd_bin"},
 {"id":"managed_cli_qm_macos","platform":"macos","root":"home","path":".local/bin/qm","action":"remove_file","role":"cli_entry"},
 {"id":"managed_cli_quillmere_macos","platform":"macos","root":"home","path":".local/bin/quillmere","action":"remove_file","role":"cli_entry"},
 {"id":"managed_desktop_macos","platform":"macos","root":"home","path":"Applications/Quillmere.app","action":"remove_dir","role":"current_desktop_app","producer_field":"desktop_app"},
 {"id":"managed_manifest_macos","platform":"macos","root":"home","path":".quillmere/installed-via-quillmere.json","action":"remove_file","role":"installation_record","producer_field":"installed_via_manifest"},
 {"id":"managed_pointer_macos","platform":"macos","root":"home","path":"Library/Application Support/Quillmere/Quillmere/agentd-path.json","action":"remove_file","role":"managed_pointer","producer_field":"agentd_path_pointer"},
 {"id":"managed_service_macos","platform":"macos","root":"home","path":"Library/LaunchAgents/app.quillmere.agentd.plist","action":"remove_file","role":"retired_service_definition"},
 {"id":"managed_agentd_linux","platform":"linux","root":"home","path":".local/bin/quillmere-agentd","action":"remove_file","role":"current_runtime","producer_field":"agentd_bin"},
 {"id":"managed_cli_qm_linux","platform":"linux","root":"home","path":".local/bin/qm","action":"remove_file","role":"cli_entry"},
 {"id":"managed_cli_quillmere_linux","platform":"linux","root":"home","path":".local/bin/quillmere","action":"remove_file","role":"cli_entry"},
 {"id":"managed_desktop_linux","platform":"linux","root":"home","path":"Applications/Quillmere","action":"remove_dir","role":"current_desktop_app","producer_field":"desktop_app"},
 {"id":"managed_manifest_linux","platform":"linux","root":"home","path":".quillmere/installed-via-quillmere.json","action":"remove_file","role":"installation_record","producer_field":"installed_via_manifest"},
 {"id":"managed_pointer_linux","platform":"linux","root":"home","path":".local/share/Quillmere/Quillmere/agentd-path.json","action":"remove_file","role":"managed_pointer","producer_field":"agentd_path_pointer"},
 {"id":"managed_service_linux","platform":"linux","root":"home","path":".config/systemd/user/app.quillmere.agentd.service","action":"remove_file","role":"service_definition","producer_field":"service_manifest"},
 {"id":"managed_supervisor_windows","platform":"windows","root":"local_app_data","path":"Quillmere/bin/quillmere-supervisor.exe","action":"remove_file","role":"runtime_helper"},
 {"id":"managed_launch_env_windows","platform":"windows","root":"local_app_data","path":"Quillmere/bin/launch.env","action":"remove_file","role":"runtime_helper"},
 {"id":"managed_agentd_windows","platform":"windows","root":"local_app_data","path":"Quillmere/bin/quillmere-agentd.exe","action":"remove_file","role":"current_runtime","producer_field":"agentd_bin"},
 {"id":"managed_cli_qm_windows","platform":"windows","root":"local_app_data","path":"Quillmere/bin/qm.exe","action":"remove_file","role":"cli_entry"},
 {"id":"managed_cli_quillmere_windows","platform":"windows","root":"local_app_data","path":"Quillmere/bin/quillmere.exe","action":"remove_file","role":"cli_entry"},
 {"id":"managed_desktop_windows","platform":"windows","root":"local_app_data","path":"Programs/Quillmere","action":"remove_dir","role":"current_desktop_app","producer_field":"desktop_app"},
 {"id":"managed_desktop_sidecar_windows","platform":"windows","root":"local_app_data","path":"Programs/Quillmere/quillmere-agentd.exe","action":"remove_file","role":"desktop_bundled_runtime"},
 {"id":"managed_manifest_windows","platform":"windows","root":"local_app_data","path":"Quillmere/installed-via-quillmere.json","action":"remove_file","role":"installation_record","producer_field":"installed_via_manifest"},
 {"id":"managed_pointer_windows","platform":"windows","root":"local_app_data","path":"Quillmere/agentd-path.json","action":"remove_file","role":"managed_pointer","producer_field":"agentd_path_pointer"},
 {"id":"managed_service_windows","platform":"windows","root":"local_app_data","path":"Quillmere/service.json","action":"remove_file","role":"service_definition","producer_field":"service_manifest"},
 {"id":"desktop_app_system_macos","platform":"macos","root":"absolute","path":"/Applications/Quillmere.app","action":"remove_dir","role":"current_desktop_app"},
 {"id":"desktop_support_bundle_macos","platform":"macos","root":"home","path":"Library/Application Support/app.quillmere.desktop","action":"erase_dir","role":"desktop_state"},
 {"id":"desktop_support_named_macos","platform":"macos","root":"home","path":"Library/Application Support/Quillmere","action":"erase_dir","role":"desktop_state"},
 {"id":"desktop_webkit_macos","platform":"macos","root":"home","path":"Library/WebKit/app.quillmere.desktop","action":"erase_dir","role":"desktop_state"},
 {"id":"desktop_cache_macos","platform":"macos","root":"home","path":"Library/Caches/app.quillmere.desktop","action":"erase_dir","role":"desktop_state"},
 {"id":"desktop_saved_state_macos","platform":"macos","root":"home","path":"Library/Saved Application State/app.quillmere.desktop.savedState","action":"erase_dir","role":"desktop_state"},
 {"id":"desktop_preferences_macos","platform":"macos","root":"home","path":"Library/Preferences/app.quillmere.desktop.plist","action":"erase_file","role":"desktop_state"},
 {"id":"claude_quillmere_skill_macos","platform":"macos","root":"home","path":"Library/Application Support/Claude/skills/quillmere","action":"remove_dir","role":"skill_registration"},
 {"id":"claude_quillmere_override_macos","platform":"macos","root":"home","path":"Library/Application Support/Claude/skills/quillmere-claude-desktop-override","action":"remove_dir","role":"skill_registration"},
 {"id":"desktop_config_linux","platform":"linux","root":"home","path":".config/app.quillmere.desktop","action":"erase_dir","role":"desktop_state"},
 {"id":"desktop_data_linux","platform":"linux","root":"home","path":".local/share/app.quillmere.desktop","action":"erase_dir","role":"desktop_state"},
 {"id":"desktop_cache_linux","platform":"linux","root":"home","path":".cache/app.quillmere.desktop","action":"erase_dir","role":"desktop_state"},
 {"id":"desktop_bundle_windows","platform":"windows","root":"local_app_data","path":"app.quillmere.desktop","action":"erase_dir","role":"desktop_state"},
 {"id":"desktop_named_windows","platform":"windows","root":"local_app_data","path":"Quillmere","action":"erase_dir","role":"desktop_state"},
 {"id":"desktop_webview_windows","platform":"windows","root":"local_app_data","path":"app.quillmere.desktop/EBWebView","action":"erase_dir","role":"desktop_state"},
 {"id":"desktop_mutation_runtime_macos","platform":"macos","root":"home","path":".quillmere-desktop-runtime","action":"erase_dir","role":"desktop_state"},
 {"id":"desktop_mutation_runtime_linux","platform":"linux","root":"home","path":".quillmere-desktop-runtime","action":"erase_dir","role":"desktop_state"},
 {"id":"desktop_mutation_runtime_windows","platform":"windows","root":"local_app_data","path":".quillmere-desktop-runtime","action":"erase_dir","role":"desktop_state"}
],
"brand_history": [
 {"retired":"app.quillmere-hollowbay.desktop","current":"app.quillmere.desktop"},
 {"retired":".quillmere-hollowbay-runtime","current":".quillmere-desktop-runtime"},
 {"retired":"Quillmere Hollowbay","current":"Quillmere"}
],
"recovery_guards": [
 {"id":"installer_recovery_macos","platform":"macos","root":"absolute","path":"/private/var/tmp/quillmere-installer-transactions","authority":"root","policy":"reconcile_exact_manifest_or_handoff","role":"installer_recovery_evidence"},
 {"id":"installer_recovery_linux","platform":"linux","root":"absolute","path":"/var/tmp/quillmere-installer-transactions","authority":"root","policy":"reconcile_exact_manifest_or_handoff","role":"installer_recovery_evidence"}
],
"exclusion_guards": [
 {"id":"install_uninstall_macos","platform":"macos","root":"absolute","path":"/private/var/tmp/quillmere-install-uninstall","leaf":"{uid}.generation.fence","authority":"root_parent_user_leaf","policy":"exclusive_durable_generation_fence","role":"install_uninstall_exclusion"},
 {"id":"install_uninstall_user_macos","platform":"macos","root":"absolute","path":"/private/var/tmp","leaf":"quillmere-install-uninstall.{uid}.generation.fence","authority":"root_sticky_parent_user_leaf","policy":"exclusive_durable_generation_fence","role":"install_uninstall_user_exclusion"},
 {"id":"install_uninstall_linux","platform":"linux","root":"absolute","path":"/var/tmp/quillmere-install-uninstall","leaf":"{uid}.generation.fence","authority":"root_parent_user_leaf","policy":"exclusive_durable_generation_fence","role":"install_uninstall_exclusion"},
 {"id":"install_uninstall_user_linux","platform":"linux","root":"absolute","path":"/var/tmp","leaf":"quillmere-install-uninstall.{uid}.generation.fence","authority":"root_sticky_parent_user_leaf","policy":"exclusive_durable_generation_fence","role":"install_uninstall_user_exclusion"}
],
"patterns": [
 {"id":"desktop_app_staging_macos","platform":"macos","root":"absolute","directory":"/Applications","prefix":".Quillmere.app.","suffix":".staging","action":"remove_dir","role":"desktop_staging"},
 {"id":"desktop_app_old_macos","platform":"macos","root":"absolute","directory":"/Applications","prefix":".Quillmere.app.","suffix":".old","action":"remove_dir","role":"desktop_old"},
 {"id":"agentd_staging_macos","platform":"macos","root":"home","directory":".local/bin","prefix":".quillmere-agentd.staging-","suffix":"","action":"remove_file","role":"runtime_staging"},
 {"id":"cli_entry_staging_macos","platform":"macos","root":"home","directory":".local/bin","prefix":".quillmere-cli.staging-","suffix":"","action":"remove_file","role":"cli_staging"},
 {"id":"agentd_staging_linux","platform":"linux","root":"home","directory":".local/bin","prefix":".quillmere-agentd.staging-","suffix":"","action":"remove_file","role":"runtime_staging"},
 {"id":"cli_entry_staging_linux","platform":"linux","root":"home","directory":".local/bin","prefix":".quillmere-cli.staging-","suffix":"","action":"remove_file","role":"cli_staging"},
 {"id":"launch_env_staging_windows","platform":"windows","root":"local_app_data","directory":"Quillmere/bin","prefix":".launch.env.staging-","suffix":"","action":"remove_file","role":"runtime_staging"},
 {"id":"launch_env_old_windows","platform":"windows","root":"local_app_data","directory":"Quillmere/bin","prefix":".launch.env.old-","suffix":"","action":"remove_file","role":"runtime_old"},
 {"id":"supervisor_staging_windows","platform":"windows","root":"local_app_data","directory":"Quillmere/bin","prefix":".quillmere-supervisor.staging-","suffix":".exe","action":"remove_file","role":"runtime_staging"},
 {"id":"supervisor_old_windows","platform":"windows","root":"local_app_data","directory":"Quillmere/bin","prefix":".quillmere-supervisor.old-","suffix":".exe","action":"remove_file","role":"runtime_old"},
 {"id":"agentd_staging_windows","platform":"windows","root":"local_app_data","directory":"Quillmere/bin","prefix":".quillmere-agentd.staging-","suffix":".exe","action":"remove_file","role":"runtime_staging"},
 {"id":"cli_entry_staging_windows","platform":"windows","root":"local_app_data","directory":"Quillmere/bin","prefix":".quillmere-cli.staging-","suffix":".exe","action":"remove_file","role":"cli_staging"},
 {"id":"agentd_old_windows","platform":"windows","root":"local_app_data","directory":"Quillmere/bin","prefix":".quillmere-agentd.old-","suffix":".exe","action":"remove_file","role":"runtime_old"},
 {"id":"desktop_app_staging_linux","platform":"linux","root":"home","directory":"Applications","prefix":".Quillmere.","suffix":".staging","action":"remove_dir","role":"desktop_staging"},
 {"id":"desktop_app_old_linux","platform":"linux","root":"home","directory":"Applications","prefix":".Quillmere.","suffix":".old","action":"remove_dir","role":"desktop_old"}
]
})CONTRACT";

}
