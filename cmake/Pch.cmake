# Precompiled headers. They hold only stable system, Qt and test-framework
# headers, never the project's own: a project header there would rebuild
# everything on each change and hide missing includes. Every header still
# compiles alone in zz_header_check, which uses none.
#
# A PCH only serves compiles with its own flags, so each kind has one owner
# target whose PCH the others of that kind reuse (REUSE_FROM): the Qt
# libraries (-O2), the test programs (-O0), each with and without widgets.
# GCC checks the match itself (-Winvalid-pch warns on a mismatch).
#
# On in every build unless its folder is configured otherwise. A precompiled
# header holds its build folder's paths, so ccache never shares the objects
# compiled with it between folders: a developer whose fresh worktrees should
# build from the shared cache configures them with -DZZ_PCH=OFF.
option(ZZ_PCH "Precompile the stable system, Qt and test-framework headers" ON)

set(zz_pch_std
  <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstring> <functional> <map> <memory>
  <mutex> <optional> <string> <utility> <vector>)
set(zz_pch_qt_core
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QJsonArray>
  <QJsonDocument> <QJsonObject> <QList> <QMap> <QObject> <QPointer> <QRegularExpression> <QString>
  <QStringList> <QTimer> <QUrl> <QVariant>)
set(zz_pch_qt_widgets
  <QAction> <QApplication> <QCheckBox> <QHBoxLayout> <QImage> <QLabel> <QLineEdit> <QMenu>
  <QMessageBox> <QPainter> <QPixmap> <QPushButton> <QTextDocument> <QToolButton> <QVBoxLayout>
  <QWidget>)
set(zz_pch_test <gtest/gtest.h> <QTemporaryDir> <QProcess>)

# Creates the owner of a shared PCH: an empty library with the given headers,
# linked to LIBS for their include paths and definitions.
function(zz_add_pch_owner name)
  cmake_parse_arguments(P "" "" "HEADERS;LIBS" ${ARGN})
  if(NOT ZZ_PCH)
    return()
  endif()
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// The precompiled headers' owner: no code of its own.\n")
  add_library(${name} STATIC ${source})
  set_target_properties(${name} PROPERTIES AUTOMOC OFF)
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  target_precompile_headers(${name} PRIVATE ${P_HEADERS})
endfunction()

# Gives TARGET the shared PCH of OWNER (made by zz_add_pch_owner).
function(zz_use_pch target owner)
  if(ZZ_PCH AND TARGET ${owner})
    target_precompile_headers(${target} REUSE_FROM ${owner})
  endif()
endfunction()
