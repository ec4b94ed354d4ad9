import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { MainView } from "./MainView";
import { prepareExportWhenIdle } from "./workbook";
import "./index.css";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <MainView />
  </StrictMode>,
);

prepareExportWhenIdle();
