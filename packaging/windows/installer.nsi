; The Windows installer. scripts/windows-package.sh runs makensis with
;   -DVERSION=x.y.z -DSTAGE=<folder with the files> -DOUTFILE=<setup.exe>
; 64-bit: the programs are, and wine64 runs no 32-bit installer.
Target amd64-unicode
!include "MUI2.nsh"

!define PRODUCT "KT52-M Tool"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\kt52m-tool"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Install"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  ; A console in the program's folder, the program's help shown.
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\KT52-M command line.lnk" "$SYSDIR\cmd.exe" \
    '/k "cd /d "$INSTDIR" && kt52m-cli --help"' "$INSTDIR\kt52m-cli.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\Uninstall.lnk" "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Quenlor"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\${PRODUCT}\KT52-M command line.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\Uninstall.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  ; Only what the installer put there; the user's own files stay.
  !include "${FILELIST}"
  ; A folder that is the current one cannot go.
  SetOutPath "$TEMP"
  ; The uninstaller that started this copy of itself may run from the folder
  ; a moment longer: its file and the folder go once it has ended (up to 10 s).
  StrCpy $0 0
  remove_again:
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    IfFileExists "$INSTDIR\*.*" 0 removed
    IntOp $0 $0 + 1
    IntCmp $0 100 removed
    Sleep 100
    Goto remove_again
  removed:
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
